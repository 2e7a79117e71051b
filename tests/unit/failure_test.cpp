/*
 * Checks the failure type: what of it goes into the JSON record, how TRY hands a failure up
 * through a Result, and how a cause can be added without changing the record or a comparison.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "failure/try.h"

TEST(FailureRecord, HoldsExactlyStatusAndMessage) {
    for (const Failure& f : {fail(0, "Enlace inválido."), fail(404, ""), net()}) {
        auto record = failure_record(f);
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record.size(), 2u);
        EXPECT_EQ(record.at("status"), f.status);
        EXPECT_EQ(record.at("message"), f.message);
    }
    EXPECT_EQ(failure_record(net()).dump(),
              R"({"message":"No se pudo conectar con el servicio. Comprueba Internet e inténtalo nuevamente.","status":0})");
}

namespace {
Result<int> half(int n) {
    if (n % 2) return std::unexpected(fail(400, "Impar."));
    return n / 2;
}
// TRY yields the inner value or returns its failure from here. 8 gives 4 and then 2; 6 gives 3,
// which the outer call refuses; 5 already fails in the inner one.
Result<int> quarter(int n) { return half(TRY(half(n))); }
}  // namespace

TEST(Try, PropagatesTheFirstFailureUnchanged) {
    EXPECT_EQ(quarter(8), 2);
    EXPECT_EQ(quarter(6).error(), fail(400, "Impar."));
    EXPECT_EQ(quarter(5).error(), fail(400, "Impar."));
}

TEST(FailureCause, StaysBesideWhatTheMemberSees) {
    // Each added cause goes in front of the earlier one, so the text reads from the outer step to
    // the inner one.
    Failure failure = net().because("curl 7 (Couldn't connect to server)").because("pair/start");
    EXPECT_EQ(failure.cause, "pair/start: curl 7 (Couldn't connect to server)");
    // The page's record and the comparison see the member's side only.
    EXPECT_EQ(failure, net());
    EXPECT_EQ(failure_record(failure), failure_record(net()));
    EXPECT_EQ(cause_of("open", std::make_error_code(std::errc::permission_denied)), "open: Permission denied (errno 13)");
}
