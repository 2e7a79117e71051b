// The default pool: DJ-pool style edits, a few with characters a file system refuses, and a
// few hundred generated entries in several scripts so that paging and filters have work to do.
#include "state.h"

#include <array>
#include <string_view>

namespace {

// The views point at string literals, which live as long as the program, so the table owns no
// text.
struct Artist {
    std::string_view name;
    // The size is fixed at three. An artist listed with fewer would still compile, and the empty
    // titles would end up in generated names.
    std::array<std::string_view, 3> titles;
};

// Real-sounding names in Latin, Cyrillic, Greek, Arabic, Hebrew, Devanagari, CJK and Hangul
// scripts, and names with separators, reserved words and edge dots that no file system takes.
constexpr Artist artists[] = {
    {"Bad Bunny", {"Me Porto Bonito", "Efecto", "Yo Perreo Sola"}},
    {"Rauw Alejandro", {"Todo de Ti", "Punto 40", "Desesperados"}},
    {"Feid", {"Normal", "Classy 101", "Luna"}},
    {"Myke Towers", {"LALA", "Bandido", "Otra Noche"}},
    {"Niño Bravo", {"Libre", "Un Beso y una Flor", "América, América"}},
    {"Beyoncé", {"Cuff It", "Break My Soul", "Crazy in Love"}},
    {"Sébastien Tellier", {"La Ritournelle", "Divine", "L'Amour et la Violence"}},
    {"Mø", {"Lean On", "Final Song", "Kamikaze"}},
    {"Sigur Rós", {"Hoppípolla", "Sæglópur", "Glósóli"}},
    {"Zemfira", {"Искала", "Хочешь?", "Прости меня моя любовь"}},
    {"Кино", {"Группа крови", "Звезда по имени Солнце", "Кукушка"}},
    {"Little Big", {"Skibidi", "Uno", "Go Bananas"}},
    {"Μαρινέλλα", {"Άνοιξε πέτρα", "Πες το μου", "Δυο πόρτες έχει η ζωή"}},
    {"Amr Diab", {"تملي معاك", "نور العين", "Habibi Ya Nour El Ain"}},
    {"فيروز", {"كيفك انت", "زهرة المدائن", "Li Beirut"}},
    {"Omer Adam", {"תל אביב", "שני משוגעים", "Ani Ohev Otach"}},
    {"A. R. Rahman", {"जय हो", "Chaiyya Chaiyya", "Dil Se Re"}},
    {"Arijit Singh", {"तुम ही हो", "Kesariya", "Channa Mereya"}},
    {"宇多田ヒカル", {"First Love", "花束を君に", "Automatic"}},
    {"YOASOBI", {"夜に駆ける", "アイドル", "群青"}},
    {"周杰倫", {"晴天", "稻香", "告白氣球"}},
    {"BLACKPINK", {"뚜두뚜두 (DDU-DU DDU-DU)", "Pink Venom", "How You Like That"}},
    {"아이유", {"좋은 날", "Blueming", "Celebrity"}},
    {"AC/DC", {"Back in Black", "T.N.T.", "Highway to Hell"}},
    {"Sunn O)))", {"Alice", "Aghartha", "Big Church"}},
    {"*NSYNC", {"Bye Bye Bye", "It's Gonna Be Me", "Tearin' Up My Heart"}},
    {"Panic! At The Disco", {"High Hopes", "I Write Sins Not Tragedies", "Victorious"}},
    {"Earth, Wind & Fire", {"Let's Groove", "Boogie Wonderland", "Fantasy"}},
    {"CON", {"Intro", "Loop 128", "Outro"}},
    {"Lpt1", {"Bassline", "Drop", "Breakdown"}},
    {"...And You Will Know Us", {"Worlds Apart", "Relative Ways", "Totally Natural"}},
    {"Los Del Río", {"Macarena", "Sevilla Tiene un Color Especial", "Baila"}},
    {"Gipsy Kings", {"Bamboléo", "Djobi Djoba", "Volare"}},
    {"Stromae", {"Alors on danse", "Papaoutai", "Santé"}},
    {"Daft Punk", {"Around the World", "Harder, Better, Faster, Stronger", "Da Funk"}},
    {"Ñengo Flow", {"Real G4 Life", "Gangsta Zone", "Hoy"}},
    {"Wisin & Yandel", {"Rakata", "Algo Me Gusta de Ti", "Sexy Movimiento"}},
    {"Celia Cruz", {"Quimbara", "La Negra Tiene Tumbao", "Usted Abusó"}},
};

// Versions a pool offers, with the kind of file each one comes as.
struct Version {
    // Goes between parentheses at the end of the generated name, before the extension.
    std::string_view label;
    // Used three ways: as the suffix of the name, as the track's extension, which decides between
    // audio and video in search, and to choose the range in size_for.
    std::string_view extension;
};
// The order matters: add_generated walks this table for each title and draws from one running
// sequence. Inserting, removing or moving a row changes which later songs are kept, and with that
// their ids and sizes.
constexpr Version versions[] = {
    {"Clean", "mp3"},        {"Dirty", "mp3"},         {"Intro - Clean", "mp3"}, {"Extended Mix", "wav"},
    {"Acapella", "m4a"},     {"Instrumental", "aiff"}, {"Quick Hit", "flac"},    {"Video Clean", "mp4"},
    {"Video Intro", "mov"},  {"Transición 100/128?", "mp3"},
};

// Sizes the way a pool has them: short clips of kilobytes, songs of megabytes, lossless audio
// of tens of megabytes, videos up to a few gigabytes.
std::uint64_t size_for(std::string_view extension, std::uint64_t roll) {
    // The units are 64-bit so that the products below are too: 3 * 1024 * mb is 3,221,225,472,
    // more than a signed 32-bit integer holds.
    constexpr std::uint64_t kb = 1024, mb = 1024 * kb;
    // About one mp3 in seven is a short clip of 40 KB to just under 940 KB; the others run from 3
    // MB to just under 15 MB. A roll of 14 divides by 7 and gives 40,960 + 14 = 40,974 bytes,
    // while 15 gives 3,145,728 + 15 = 3,145,743.
    if (extension == "mp3") return roll % 7 == 0 ? 40 * kb + roll % (900 * kb) : 3 * mb + roll % (12 * mb);
    if (extension == "m4a") return 200 * kb + roll % (6 * mb);
    if (extension == "wav" || extension == "aiff") return 30 * mb + roll % (90 * mb);
    if (extension == "flac") return 18 * mb + roll % (40 * mb);
    // From 900 MB to just under 3,972 MB, so some of these files pass 2 GB and their sizes and
    // offsets need more than a signed 32-bit integer.
    if (extension == "mov") return 900 * mb + roll % (3 * 1024 * mb);
    // The fallback, which serves mp4 in the table above: 40 MB to just under 1,640 MB. A new
    // extension without its own line lands here as well.
    return 40 * mb + roll % (1600 * mb);
}

// Appends to the catalog and leaves what it holds untouched. Nothing here depends on the clock or
// on a random device, so two runs give the same entries with the same ids and sizes.
void add_generated(std::vector<Track>& catalog) {
    // The start value must not be zero: shifts and XORs turn zero into zero, and every roll would
    // then be the same.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    // An xorshift generator. It captures state by reference, so each call moves the one sequence
    // on; a copy would not carry over between the draws.
    auto roll = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Starts above the ids written out in default_catalog, since lookups by file_id take the first
    // match. It advances for kept entries alone, so skipped versions leave no gaps.
    std::uint64_t next_id = 300001;
    // One artist makes 3 titles times 10 versions, 30 combinations, of which about half stay. A
    // skipped combination uses one roll and a kept one uses two, the second for its size.
    for (const Artist& artist : artists)
        for (std::string_view title : artist.titles)
            for (const Version& version : versions) {
                // Not every song comes in every version.
                if (roll() % 10 < 5) continue;
                // Gives, for example, "Feid - Luna (Clean).mp3". Characters such as the slash in
                // "AC/DC" are kept as they are, so whoever saves the file has to deal with them.
                std::string name = std::string(artist.name) + " - " + std::string(title) + " (" +
                                   std::string(version.label) + ")." + std::string(version.extension);
                // The name is moved into the track and must not be read after this.
                catalog.push_back({std::to_string(next_id++), std::move(name), std::string(version.extension),
                                   size_for(version.extension, roll())});
            }
    // Names that only a careless upload leaves behind.
    struct Odd {
        // The extension is given apart from the name because it can't always be read off it: "..."
        // and the name between no-break spaces have none.
        std::string_view name, extension;
    };
    // The names are stored exactly as written, with their leading space, tab or no-break space.
    // Their ids follow on from the generated ones, and their sizes lie between 48,000 and 52,095
    // bytes.
    for (auto [name, extension] : {Odd{" .Intro DJ Tool.mp3. ", "mp3"}, Odd{"\tTab At The Start.mp3", "mp3"},
                                   Odd{"Tracks|Pipes<>.mp3", "mp3"}, Odd{"Con .wav", "wav"}, Odd{"COM1.flac", "flac"},
                                   Odd{"LPT¹.mp3", "mp3"}, Odd{"...", "mp3"}, Odd{"\u00a0Sin Nombre\u00a0", "mp3"}})
        catalog.push_back({std::to_string(next_id++), std::string(name), std::string(extension), 48'000 + roll() % 4096});
}

}  // namespace

// Builds a new vector on each call, so a caller may change its catalog without affecting the next
// one.
std::vector<Track> default_catalog() {
    // Search keeps this order, so an empty query without a filter gives 100001 to 100020 as its
    // first page. The ids from 100001 are audio and those from 200001 video. "0042" shows why ids
    // are strings: as a number it would lose its zeros.
    std::vector<Track> catalog{
        {"100001", "Bad Bunny - Tití Me Preguntó (Clean).mp3", "mp3", 8'412'337},
        {"100002", "Bad Bunny - Tití Me Preguntó (Intro).mp3", "mp3", 8'905'112},
        {"100003", "Rosalía - Despechá (Clean).mp3", "mp3", 6'120'448},
        {"100004", "Karol G - Provenza (Intro - Clean).mp3", "mp3", 7'734'015},
        {"100005", "Daddy Yankee - Gasolina (Dirty).mp3", "mp3", 7'301'880},
        {"100006", "Shakira - Hips Don't Lie (Intro).mp3", "mp3", 9'044'226},
        {"100007", "Marc Anthony - Vivir Mi Vida (Salsa Remix).mp3", "mp3", 10'512'964},
        {"100008", "Juan Luis Guerra - La Bilirrubina (Clean).mp3", "mp3", 6'883'207},
        {"100009", "Carlos Vives - La Bicicleta (Intro).mp3", "mp3", 8'266'431},
        {"100010", "AC/DC - Thunderstruck (Intro).mp3", "mp3", 11'870'002},
        {"100011", "Daft Punk - One More Time: Radio Edit (Clean).mp3", "mp3", 7'640'118},
        {"100012", "Björk - Army of Me (Clean).mp3", "mp3", 5'398'760},
        {"100013", "Calvin Harris - Summer (Extended Mix).mp3", "mp3", 12'407'551},
        {"100014", "Peso Pluma - Ella Baila Sola (Clean).mp3", "mp3", 6'502'993},
        {"100015", "Maná - Rayando el Sol (Acústico).mp3", "mp3", 9'911'046},
        {"100016", "Celia Cruz - La Vida Es Un Carnaval (Remix).mp3", "mp3", 10'105'774},
        {"100017", "Héctor Lavoe - El Cantante (Clean).mp3", "mp3", 13'228'690},
        {"100018", "J Balvin - Mi Gente (Intro - Dirty).mp3", "mp3", 7'118'305},
        {"100019", "Dua Lipa - Levitating (Clean).mp3", "mp3", 8'030'667},
        {"100020", "The Weeknd - Blinding Lights (Intro).mp3", "mp3", 8'555'190},
        {"100021", "Bomba Estéreo - Soy Yo (Clean).mp3", "mp3", 6'007'412},
        {"100022", "Ozuna - Taki Taki (Acapella).mp3", "mp3", 183'517},
        {"100023", "Los Ángeles Azules - Nunca Es Suficiente (Cumbia Edit).mp3", "mp3", 11'342'088},
        {"100024", "Café Tacvba - Eres (Clean).mp3", "mp3", 7'690'254},
        {"100025", "Michael Jackson - Billie Jean: 8-Count Intro (Clean).mp3", "mp3", 9'876'541},
        {"100026", "Earth, Wind & Fire - September (Intro).mp3", "mp3", 8'777'020},
        {"100027", "Quantic - Cumbia Sobre el Mar (Intro).wav", "wav", 52'918'304},
        {"100028", "Rüfüs Du Sol - Innerbloom (Edit).m4a", "m4a", 9'204'113},
        {"100029", "Sonora Dinamita - Que Bello 12/8 (Intro).mp3", "mp3", 6'650'209},
        {"0042", "Toques de Clave - Intro 8 Tiempos (Clean).mp3", "mp3", 48'000},
        {"200001", "Bad Bunny - Tití Me Preguntó (Video Clean).mp4", "mp4", 142'880'311},
        {"200002", "Karol G - Provenza (Video Intro).mp4", "mp4", 118'204'776},
        {"200003", "Daddy Yankee - Gasolina (Video Dirty).mp4", "mp4", 96'371'540},
        {"200004", "Shakira - Hips Don't Lie (Video Clean).mp4", "mp4", 131'009'862},
        {"200005", "AC/DC - Thunderstruck (Video Intro).mp4", "mp4", 205'441'907},
        {"200006", "Rosalía - Despechá (Video Clean).mp4", "mp4", 88'610'004},
        {"200007", "Dua Lipa - Levitating (Video Intro).mp4", "mp4", 110'273'395},
        {"200008", "Peso Pluma - Ella Baila Sola (Video Clean).mp4", "mp4", 97'514'230},
        {"200009", "Gente de Zona - La Gozadera (Video Intro).mp4", "mp4", 124'118'659},
        {"200010", "Calle 13 - Atrévete-te-te: Transición 100-128 (Video Clean).mp4", "mp4", 79'002'861},
        {"200011", "Juanes - La Camisa Negra (Video Acapella).mov", "mov", 2'514'004},
    };
    // Comes after the fixed entries so that they stay at the front of the search results.
    add_generated(catalog);
    return catalog;
}
