// The helper's line protocol: what one side writes the other reads back, and a line of the
// wrong shape is never taken for an answer.
#include <gtest/gtest.h>

#include "analysis/protocol.h"

using namespace analysis;

// parse_answer has two layers: the outer one is empty when the line is no answer at all, and the
// inner one holds either the facts or the helper's refusal. The checks test both before they look
// inside.
TEST(AnalysisProtocol, AnswersComeBackAsSent) {
    FileFacts facts{215.5, {"T\u00edtulo", "A", std::nullopt, "House", 2020, std::nullopt, 124.0, "8A"},
                    Analysis{3, "mono", 124.3, "8A", "La menor", -9.2, -4.8}};
    auto back = parse_answer(answer_line(facts));
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, facts);

    // These three may be missing from an analysis that otherwise succeeded, and must come back
    // missing, not as zero or empty text.
    facts.analysis->bpm.reset();
    facts.analysis->camelot.reset();
    facts.analysis->key_name.reset();
    back = parse_answer(answer_line(facts));
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, facts);

    facts.analysis.reset();
    back = parse_answer(answer_line(facts));
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, facts);

    // A refusal is a valid answer, so the outer layer is set and only the inner one is an error.
    back = parse_answer(answer_line(std::unexpected(Refusal{"No se pudo leer el archivo."})));
    ASSERT_TRUE(back);
    ASSERT_FALSE(*back);
    EXPECT_EQ(back->error().reason, "No se pudo leer el archivo.");
}

TEST(AnalysisProtocol, TagsThatAreNotUtf8AreMendedNotRefused) {
    // A lone e9 byte is é in Latin-1 but broken UTF-8, which JSON can't carry. It is replaced by
    // U+FFFD, so one old tag doesn't cost the whole answer.
    FileFacts facts{1, {std::string("caf\xe9"), {}, {}, {}, {}, {}, {}, {}}, {}};
    auto back = parse_answer(answer_line(facts));
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->tags.title, "caf\uFFFD");
}

TEST(AnalysisProtocol, LinesOfTheWrongShapeAreNoAnswer) {
    const std::string tags = R"("tags":{"title":null,"artist":null,"album":null,"genre":null,"year":null,"comment":null,"bpm":null,"key":null})";
    const std::string analysis = R"({"version":1,"settings":"s","bpm":120.0,"camelot":"8A","key_name":"La menor","loudness":-9.0,"gain":-5.0})";
    // The complete line has to parse first; otherwise the lines below could be refused for a
    // mistake in the shared pieces instead of their own flaw.
    ASSERT_TRUE(parse_answer(R"({"ok":true,"duration":1,)" + tags + R"(,"analysis":)" + analysis + "}"));
    // A key that is absent is not the same as null: empty tags or a missing analysis are refused,
    // while a null analysis is fine. The duration must be a number not below zero, the year a
    // whole number, and a refusal needs a reason that is non-empty text.
    for (const std::string& line : std::initializer_list<std::string>{
             std::string(""), std::string("null"), std::string("[]"), std::string(R"({"ok":"yes"})"),
             std::string(R"({"ok":false})"), std::string(R"({"ok":false,"reason":""})"),
             std::string(R"({"ok":false,"reason":3})"), R"({"ok":true,)" + tags + R"(,"analysis":null})",
             R"({"ok":true,"duration":-1,)" + tags + R"(,"analysis":null})",
             R"({"ok":true,"duration":"1",)" + tags + R"(,"analysis":null})",
             std::string(R"({"ok":true,"duration":1,"tags":{},"analysis":null})"),
             std::string(R"({"ok":true,"duration":1,"tags":null,"analysis":null})"),
             R"({"ok":true,"duration":1,)" + tags + "}",
             R"({"ok":true,"duration":1,)" + tags + R"(,"analysis":[]})",
             R"({"ok":true,"duration":1,)" + tags + R"(,"analysis":{"version":1}})",
             R"({"ok":true,"duration":1,"tags":{"title":7,"artist":null,"album":null,"genre":null,"year":null,"comment":null,"bpm":null,"key":null},"analysis":null})",
             R"({"ok":true,"duration":1,"tags":{"title":null,"artist":null,"album":null,"genre":null,"year":1.5,"comment":null,"bpm":null,"key":null},"analysis":null})",
         })
        EXPECT_FALSE(parse_answer(line)) << line;
}

TEST(AnalysisProtocol, Requests) {
    auto request = parse_request(request_line({"/m\u00fasica/a b.mp3", Analyse::Yes}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/m\u00fasica/a b.mp3");
    EXPECT_EQ(request->analyse, Analyse::Yes);
    // A name in Latin-1, as old rips have: its bytes go as they are.
    const std::string latin1 = "/m\xfasica/caf\xe9.mp3";
    // JSON text must be UTF-8, so such a path travels as hex, two digits a byte: "/m" and the byte
    // fa become 2f6dfa.
    EXPECT_EQ(request_line({latin1, Analyse::No}), R"({"analyse":false,"path_hex":"2f6dfa736963612f636166e92e6d7033"})");
    request = parse_request(request_line({latin1, Analyse::No}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path.native(), latin1);
    // The path must be absolute in either form, so 612f, which is "a/", fails. Also refused are
    // both forms at once, an odd number of digits, a non-hex digit, a zero byte inside the path,
    // and an analyse that is missing or not a boolean.
    for (const char* line : {"", "{}", R"({"path":"a.mp3","analyse":true})", R"({"path":"/a.mp3"})",
                             R"({"path":"/a.mp3","analyse":1})", R"({"path":5,"analyse":true})",
                             R"({"path_hex":"2f61","path":"/a","analyse":true})", R"({"path_hex":"2f6","analyse":true})",
                             R"({"path_hex":"2fzz","analyse":true})", R"({"path_hex":"612f","analyse":true})",
                             R"({"path_hex":"2f0061","analyse":true})"})
        EXPECT_FALSE(parse_request(line)) << line;
}
