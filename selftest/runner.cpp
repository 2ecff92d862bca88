#include "runner.hpp"

#include <exception>
#include <fstream>
#include <system_error>

#include "base/utf8_path.hpp"

namespace parchway {
namespace {

// A page this small is a placeholder or a truncated copy, never the real reader.
constexpr std::uintmax_t MIN_PAGE_BYTES = 100'000;
// Fewer voices means the service answered with something other than its catalogue.
constexpr std::size_t MIN_VOICES = 50;
// 1,000 Base64 characters are 750 bytes: less than a second of speech.
constexpr std::size_t MIN_AUDIO_CHARS = 1'000;
constexpr std::size_t MIN_MARKS = 5;
constexpr std::size_t SHOWN_MARKS = 3;

const Json* member(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

std::size_t array_size(const Json& record, const char* key) {
    const Json* value = member(record, key);
    return value != nullptr && value->is_array() ? value->size() : 0;
}

// The failure text of a bridge result, when it has one.
const Json* error_of(const Json& result) { return member(result, "error"); }

std::string error_text(const Json& error) {
    return error.is_string() ? error.get<std::string>() : error.dump();
}

// A call that fails as a whole (a service record outside the bridge contract) must not end the
// self-test: it becomes the operation's failure record like any other failure.
template <typename Call>
Json guarded(Call&& call, const Json& empty_members) {
    Json failure{{"error", ""}};
    try {
        return call();
    } catch (const std::exception& e) {
        failure["error"] = e.what();
    } catch (...) {
        failure["error"] = "unknown failure";
    }
    failure.update(empty_members);
    return failure;
}

void write_report_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!stream) return;
    const std::string native = with_line_ends(text, SYSTEM_LINE_END);
    stream.write(native.data(), static_cast<std::streamsize>(native.size()));
}

}  // namespace

void check_bundled_page(Report& report, const std::filesystem::path& page) {
    std::error_code ec;
    const bool present = std::filesystem::exists(page, ec);
    report.check("bundled page is present", present, utf8_of(page));
    if (!present) return;
    const std::uintmax_t size = std::filesystem::file_size(page, ec);
    if (ec) {
        // A folder or an unreadable entry in the page's place is no page at all.
        report.check("bundled page looks complete", false, ec.message());
        return;
    }
    report.check("bundled page looks complete", size > MIN_PAGE_BYTES,
                 std::to_string(size) + " bytes");
}

void check_voice_list(Report& report, const Json& result) {
    constexpr const char* name = "voice list reached the service";
    if (const Json* error = error_of(result)) {
        report.check(name, false, error_text(*error));
        return;
    }
    const std::size_t count = array_size(result, "voices");
    report.check(name, count > MIN_VOICES, std::uint64_t{count});
}

void check_speech(Report& report, const Json& result) {
    constexpr const char* audio_name = "speech came back as audio";
    constexpr const char* marks_name = "word timings came back";
    if (const Json* error = error_of(result)) {
        report.check(audio_name, false, error_text(*error));
    } else {
        const Json* audio = member(result, "audio");
        const std::size_t length = audio != nullptr && audio->is_string()
                                       ? audio->get_ref<const std::string&>().size()
                                       : 0;
        report.check(audio_name, length > MIN_AUDIO_CHARS, std::uint64_t{length});
    }

    const std::size_t count = array_size(result, "marks");
    std::vector<WordMark> shown;
    try {
        for (std::size_t i = 0; i < count && i < SHOWN_MARKS; ++i) {
            const Json& mark = result["marks"][i];
            shown.push_back({mark.at("t").get<std::int64_t>(), mark.at("d").get<std::int64_t>(),
                             mark.at("w").get<std::string>()});
        }
    } catch (const std::exception& e) {
        report.check(marks_name, false, std::string("unreadable word mark: ") + e.what());
        return;
    }
    report.check(marks_name, count >= MIN_MARKS, shown);
}

int run_selftest(Api& api, const std::filesystem::path& page,
                 const std::filesystem::path& report_dir, std::ostream& out) {
    Report report;
    check_bundled_page(report, page);
    check_voice_list(report,
                     guarded([&] { return api.list_voices(); }, Json{{"voices", Json::array()}}));
    check_speech(
        report, guarded([&] { return api.speak(SELFTEST_SENTENCE, SELFTEST_VOICE, SELFTEST_RATE); },
                        Json{{"audio", ""}, {"marks", Json::array()}}));

    const std::string text = report.text();
    write_report_file(report_dir / REPORT_FILE_NAME, text);
    out << text << '\n' << std::flush;
    return report.status();
}

}  // namespace parchway
