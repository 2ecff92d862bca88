#pragma once
// The self-test's checks and the run that makes them, reports and returns the status.
#include <filesystem>
#include <ostream>

#include "report.hpp"
#include "speech/api.hpp"

namespace parchway {

// What the speech checks ask for: a known sentence at twice the normal pace.
inline constexpr const char* SELFTEST_SENTENCE = "It is a truth universally acknowledged.";
inline constexpr const char* SELFTEST_VOICE = "en-US-AvaNeural";
inline constexpr int SELFTEST_RATE = 2;

// Checks 1 and 2: the page is there and is not a stub; the second only when the first passed.
void check_bundled_page(Report& report, const std::filesystem::path& page);
// Check 3, on the bridge result of list_voices.
void check_voice_list(Report& report, const Json& result);
// Checks 4 and 5, both on the one bridge result of speak.
void check_speech(Report& report, const Json& result);

// Makes every check with `api`, writes the report to REPORT_FILE_NAME in `report_dir` (silently
// skipped when that fails) and to `out` with one more line feed; returns 0 when all passed, else 1.
int run_selftest(Api& api, const std::filesystem::path& page,
                 const std::filesystem::path& report_dir, std::ostream& out);

}  // namespace parchway
