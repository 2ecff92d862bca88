// A bare WebKitGTK window: one view, one reply-style script message handler, nothing else. It is
// the engine's floor for the program's start-up and for its bridge's round trip.
//
//   bench_bare_window --page FILE --storage DIR
//
// The page posts text to window.webkit.messageHandlers.bench and gets the same text back.
// Messages beginning "mark " print "MARK <label> <monotonic ns>", "report " print "REPORT <rest>",
// and "done" ends the run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "round_trips.hpp"

namespace {

struct Unref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using Ptr = std::unique_ptr<T, Unref>;

long long monotonic_ns() {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
}

// A megabyte of audio as the Base64 member of a JSON result, as a speak call would return it.
const std::string& megabyte_result() {
    static const std::string text = [] {
        std::string base64;
        base64.reserve(1'398'200);
        for (std::size_t i = 0; base64.size() < 1'398'104; ++i) base64 += "QUJD"[i % 4];
        return "{\"audio\":\"" + base64 + "\",\"marks\":[]}";
    }();
    return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& trips = *static_cast<parchway::bench::RoundTrips*>(data);
    const std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(message), g_free);
    const std::string_view body = text ? text.get() : "";
    if (body.starts_with("{")) trips.arrived();  // a call, not a word to the benchmark
    if (body == "begin") {
        trips.begin();
    } else if (body.starts_with("end ")) {
        std::printf("REPORT %s\n", trips.end(std::string(body.substr(4))).c_str());
        std::fflush(stdout);
    } else if (body.starts_with("mark ")) {
        std::printf("MARK %s %lld\n", std::string(body.substr(5)).c_str(), monotonic_ns());
        std::fflush(stdout);
    } else if (body.starts_with("report ")) {
        std::printf("REPORT %s\n",
                    parchway::bench::with_threads(std::string(body.substr(7))).c_str());
        std::fflush(stdout);
    } else if (body == "done") {
        gtk_main_quit();
    }
    const Ptr<JSCValue> value(jsc_value_new_string(
        jsc_value_get_context(message), body == "blob" ? megabyte_result().c_str() : text.get()));
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path page;
    std::filesystem::path storage;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--page") == 0) page = argv[i + 1];
        else if (std::strcmp(argv[i], "--storage") == 0)
            storage = argv[i + 1];
    }
    if (page.empty() || storage.empty()) {
        std::fprintf(stderr, "usage: bench_bare_window --page FILE --storage DIR\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bench_bare_window: no display\n");
        return 2;
    }
    parchway::bench::RoundTrips trips;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 920);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    const Ptr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", storage.c_str(),
                     "base-cache-directory", (storage / "cache").c_str(), nullptr)));
    const Ptr<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data.get()));
    const Ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "bench",
                                                                           nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::bench",
                     G_CALLBACK(on_message), &trips);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    const std::unique_ptr<char, decltype(&g_free)> uri(
        g_filename_to_uri(std::filesystem::absolute(page).c_str(), nullptr, nullptr), g_free);
    webkit_web_view_load_uri(view, uri.get());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
