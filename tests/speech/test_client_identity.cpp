// The page's client line: what it may carry, where it is looked for, and what is used when it is
// absent or unusable.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/client_identity.hpp"
#include "speech/online_settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway {
namespace {

const std::string NEW_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/150.0.0.0 "
    "Safari/537.36 Edg/150.0.0.0";

TEST(SpeechClient, TheBuiltInIdentityIsTheNamedSettings) {
    const ClientIdentity builtin = builtin_client_identity();
    EXPECT_EQ(builtin.edge_version, EDGE_VERSION);
    EXPECT_EQ(builtin.user_agent, USER_AGENT);
    // The built-in values pass the rule that a page's values must pass.
    EXPECT_EQ(parse_speech_client(builtin.edge_version + "|" + builtin.user_agent), builtin);
}

TEST(SpeechClient, AValueIsAVersionAndAMatchingUserAgent) {
    EXPECT_EQ(parse_speech_client("150.0.3700.12|" + NEW_AGENT),
              (ClientIdentity{"150.0.3700.12", NEW_AGENT}));
    EXPECT_EQ(parse_speech_client("9.1.2.3|Edg/9.1"), (ClientIdentity{"9.1.2.3", "Edg/9.1"}));

    struct Case {
        std::string value;
        const char* reason;
    };
    const std::vector<Case> refused = {
        {"", "no value"},
        {"150.0.3700.12", "no '|'"},
        {"150.0.3700|" + NEW_AGENT, "not four dot-separated numbers"},
        {"150.0.3700.12.1|" + NEW_AGENT, "not four dot-separated numbers"},
        {"150.0.3700.x|" + NEW_AGENT, "not four dot-separated numbers"},
        {"150..3700.12|" + NEW_AGENT, "not four dot-separated numbers"},
        {" 150.0.3700.12|" + NEW_AGENT, "not four dot-separated numbers"},
        {"1500000.0.1.2|" + NEW_AGENT, "not four dot-separated numbers"},
        {"150.0.3700.12|", "user agent is empty"},
        {"150.0.3700.12|" + std::string(520, 'a') + " Edg/150.0", "longer than"},
        {"150.0.3700.12|Edg/150.0\r\nX-Injected: 1", "printable ASCII"},
        {"150.0.3700.12|Edg/150.0 \xC3\xA9", "printable ASCII"},
        {"150.0.3700.12|Edg/150.0 it's", "printable ASCII"},
        {"150.0.3700.12|Edg/150.0 a\\b", "printable ASCII"},
        {"150.0.3700.12|Edg/150.0|x", "printable ASCII"},
        {"150.0.3700.12| Edg/150.0", "starts or ends with a space"},
        {"143.0.3650.75|" + NEW_AGENT, "does not name Edge"},  // agent of another version
        {"150.0.3700.12|Mozilla/5.0 Chrome/150.0.0.0", "does not name Edge"},  // not Edge at all
        {"150.0.3700.12|Mozilla/5.0 Chrome/143.0.0.0 Edg/150.0.0.0", "does not name Edge"},
        {"150.0.3700.12|Mozilla/5.0 Edg/1500.0.0.0", "does not name Edge"},
        {"150.0.3700.12|Mozilla/5.0 Edg/150", "does not name Edge"},
        {"150.0.3700.12|Mozilla/5.0 XEdg/150.0.0.0", "does not name Edge"},
        {std::string(601, '1'), "longer than 600"},
    };
    for (const auto& c : refused) {
        try {
            parse_speech_client(c.value);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.value);
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << ::testing::PrintToString(c.value) << " gave " << e.what();
        }
    }
}

std::optional<std::string> value_in(const std::string& page) {
    std::istringstream in(page);
    return speech_client_value(in);
}

TEST(SpeechClient, TheLineIsLookedForInThePageHeadOnly) {
    const std::string line = "const SPEECH_CLIENT = '150.0.3700.12|Edg/150.0';";
    const std::string stamp = "<script>const BUILD_ID = '20990101T000000Z';";
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"beside the stamp line",
         "<!DOCTYPE html>\n<head>\n" + stamp + "\n" + line + "</script>\n</head>\n",
         "150.0.3700.12|Edg/150.0"},
        {"CRLF and CR line ends", "<head>\r\n" + stamp + "\r" + line + "\r\n</head>",
         "150.0.3700.12|Edg/150.0"},
        {"the first of two", "<head>\n" + line + "\nconst SPEECH_CLIENT = 'other';\n</head>",
         "150.0.3700.12|Edg/150.0"},
        {"at the very end, without a line end", "<head>\n" + line, "150.0.3700.12|Edg/150.0"},
        {"no client line", "<head>\n" + stamp + "</script>\n</head>\n<body></body>", std::nullopt},
        {"only in the page's own script",
         "<head>\n" + stamp + "</script>\n</head>\n<body><script>\n" + line + "\n</script></body>",
         std::nullopt},
        {"after </head> on its line", "<head>\n</head>" + line + "\n", std::nullopt},
        {"after a line too long to hold it",
         "<head>\n" + std::string(100'000, 'x') + "\n" + line + "\n</head>",
         "150.0.3700.12|Edg/150.0"},
        {"</head> at the end of a very long line",
         "<head>\n" + std::string(100'000, 'x') + "</head>\n" + line + "\n", std::nullopt},
        {"without its closing quote",
         "<head>\nconst SPEECH_CLIENT = '150.0.3700.12|Edg/150.0\n</head>", ""},
        {"without quotes", "<head>\nconst SPEECH_CLIENT = 150;\n</head>", ""},
        {"empty page", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(value_in(c.page), c.value) << c.name;
}

TEST(SpeechClient, APageGivesItsIdentityOrTheBuiltInOneWithOneLineWhenItsLineIsUnusable) {
    testing::TempDir dir;
    const auto page = dir.path() / "parchway.html";
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no file at all
        ClientIdentity identity;
        std::string said;  // part of the one line on the log; empty: nothing said
    };
    const std::string head =
        "<!DOCTYPE html>\n<html>\n<head>\n<script>const BUILD_ID = '20990101T000000Z';\n";
    const std::vector<Case> cases = {
        {"renewed",
         head + "const SPEECH_CLIENT = '150.0.3700.12|" + NEW_AGENT + "';</script>\n</head>\n",
         {"150.0.3700.12", NEW_AGENT},
         ""},
        {"no client line", head + "</script>\n</head>\n", builtin_client_identity(), ""},
        {"unusable version",
         head + "const SPEECH_CLIENT = '150|" + NEW_AGENT + "';</script>\n</head>\n",
         builtin_client_identity(), "not four dot-separated numbers"},
        {"empty value", head + "const SPEECH_CLIENT = '';</script>\n</head>\n",
         builtin_client_identity(), "no value"},
        {"no page file", std::nullopt, builtin_client_identity(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(page);
        if (c.text) testing::write_file(page, *c.text);
        std::ostringstream log;
        EXPECT_EQ(speech_client_of(page, log), c.identity);
        if (c.said.empty()) {
            EXPECT_EQ(log.str(), "");
        } else {
            const std::string line = log.str();
            EXPECT_NE(line.find(c.said), std::string::npos) << line;
            EXPECT_NE(line.find(page.string()), std::string::npos) << line;
            EXPECT_NE(line.find(std::string("built-in ") + std::string(EDGE_VERSION)),
                      std::string::npos)
                << line;
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
            EXPECT_EQ(line.back(), '\n');
        }
    }
}

}  // namespace
}  // namespace parchway
