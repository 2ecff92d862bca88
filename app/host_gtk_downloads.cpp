/*
 * Steers each download of a WebKit context from its start to its end, and turns away responses the
 * view cannot show. attach_downloads ties one shared Downloads to the context, and
 * download_started hangs a Pending on each new download, where the later signal handlers find it.
 * The destination comes from the hook or from the save dialog; both routes end in apply_choice,
 * which either sets it or records a reason and cancels. download_finished then reports the path
 * and that reason, an empty reason meaning success.
 */
#include "app/host_gtk_downloads.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/host_gtk_glib.hpp"
#include "app/save_folder.hpp"

namespace parchway {

namespace {

constexpr std::size_t MAX_NAME_BYTES = 200;

// The user's documents folder, then their home folder.
std::vector<std::filesystem::path> usual_save_folders() {
    std::vector<std::filesystem::path> folders;
    // Null when no documents folder is set up; the home folder is then the only entry.
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
        folders.emplace_back(documents);
    folders.emplace_back(g_get_home_dir());
    return folders;
}

// What every download of one web context shares; lives as long as the context, which is one
// run of the window.
struct Downloads {
    DownloadHooks hooks;
    SaveFolder folder{usual_save_folders()};
};

// What one download carries from its start to its end.
struct Pending {
    Downloads* owner = nullptr;
    // Empty while nothing has gone wrong. A reason set before a cancel stays, because
    // download_failed fills only an empty one.
    std::string error;
};

// Fits GLib's destroy callback: the temporary unique_ptr deletes the object at the end of the
// statement, when the GObject that carries it lets its data go.
template <class T>
void destroy(gpointer data) {
    std::unique_ptr<T>{static_cast<T*>(data)};
}

// Only for a download that has been through download_started, which attaches the data; the pointer
// is not checked.
Pending& pending_of(WebKitDownload* download) {
    return *static_cast<Pending*>(g_object_get_data(G_OBJECT(download), "parchway-download"));
}

std::string describe(const std::filesystem::path& path) { return path.string(); }

// Carries out the user's choice: cancel, refuse to replace, or save there.
void apply_choice(WebKitDownload* download, const std::optional<SaveChoice>& choice) {
    Pending& pending = pending_of(download);
    if (!choice || choice->path.empty()) {
        // Set before the cancel, since cancelling makes the engine report a failure and
        // download_failed would otherwise store its own text.
        pending.error = DOWNLOAD_CANCELLED;
        webkit_download_cancel(download);
        return;
    }
    // A path that cannot be examined counts like a file that is there, so it needs the user's yes
    // too. A path that merely does not exist leaves `ec` clear and passes.
    std::error_code ec;
    const bool exists = std::filesystem::exists(choice->path, ec);
    if ((exists || ec) && !choice->replace) {
        pending.error = describe(choice->path) + " is already there and was not replaced";
        webkit_download_cancel(download);
        return;
    }
    GErrorPtr failure;
    GError* raw = nullptr;
    const GCharPtr uri(g_filename_to_uri(choice->path.c_str(), nullptr, &raw));
    failure.reset(raw);
    if (!uri) {
        pending.error = "cannot save to " + describe(choice->path) + ": " +
                        (failure ? failure->message : "not a file name");
        webkit_download_cancel(download);
        return;
    }
    // Without the user's yes the engine itself refuses to write over a file that appeared
    // after the choice.
    webkit_download_set_allow_overwrite(download, choice->replace ? TRUE : FALSE);
    webkit_download_set_destination(download, uri.get());
}

// The usual save dialog, shown without blocking the window loop; it asks before replacing.
struct Dialog {
    // Both references are held until the user answers, long after show_dialog has returned.
    GObjectPtr<GtkFileChooserNative> chooser;
    GObjectPtr<WebKitDownload> download;
};

void dialog_answered(GtkNativeDialog* native, gint response, gpointer data) {
    // Takes back the Dialog that show_dialog released, so both references are dropped on return
    // whatever the answer was.
    std::unique_ptr<Dialog> dialog(static_cast<Dialog*>(data));
    std::optional<SaveChoice> choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        const GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
        // Replacing is already agreed to, because the dialog asked. An accepted place without a
        // local file name leaves `choice` empty, which cancels.
        if (file) choice = SaveChoice{file.get(), true};
    }
    gtk_native_dialog_destroy(native);
    apply_choice(dialog->download.get(), choice);
}

void show_dialog(WebKitDownload* download, const std::string& name, const SaveFolder& folder) {
    GtkWindow* parent = nullptr;
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
        // A view outside a window yields itself or another plain widget here, hence the check
        // before the cast.
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
    auto dialog = std::make_unique<Dialog>();
    dialog->chooser.reset(gtk_file_chooser_native_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                      "_Save", "_Cancel"));
    dialog->download.reset(WEBKIT_DOWNLOAD(g_object_ref(download)));
    auto* chooser = GTK_FILE_CHOOSER(dialog->chooser.get());
    // dialog_answered relies on this question when it passes `replace` as true; without it an
    // existing file would be overwritten unasked.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    const std::filesystem::path initial = folder.initial();
    if (!initial.empty()) gtk_file_chooser_set_current_folder(chooser, initial.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog->chooser.get()), TRUE);
    GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog->chooser.get());
    // From here the Dialog belongs to dialog_answered. `native` was fetched earlier because
    // `dialog` is empty after the release.
    g_signal_connect(native, "response", G_CALLBACK(dialog_answered), dialog.release());
    gtk_native_dialog_show(native);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    Pending& pending = pending_of(download);
    const std::string name = safe_download_name(suggested != nullptr ? suggested : "");
    if (pending.owner->hooks.choose) {
        std::optional<SaveChoice> choice;
        // An exception must not unwind through the engine's C frames, so a hook that throws counts
        // as a cancel.
        try {
            choice = pending.owner->hooks.choose(name);
        } catch (...) {
            choice.reset();
        }
        apply_choice(download, choice);
    } else {
        show_dialog(download, name, pending.owner->folder);
    }
    // Handled: the download waits for the destination (the dialog answers later).
    return TRUE;
}

void download_failed(WebKitDownload* download, GError* error, gpointer) {
    Pending& pending = pending_of(download);
    // The reason given before cancelling says more than "cancelled".
    if (pending.error.empty())
        pending.error = error != nullptr && error->message != nullptr ? error->message : "failed";
}

void download_finished(WebKitDownload* download, gpointer) {
    Pending& pending = pending_of(download);
    std::string destination;
    // Also reached after a failure or cancel, when there may be no destination; the hook then gets
    // an empty path.
    if (const char* uri = webkit_download_get_destination(download)) {
        const GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
        destination = path ? path.get() : uri;
    }
    if (pending.error.empty() && !destination.empty()) pending.owner->folder.saved(destination);
    if (pending.owner->hooks.finished) pending.owner->hooks.finished(destination, pending.error);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto pending = std::make_unique<Pending>();
    pending->owner = static_cast<Downloads*>(data);
    // Attached before the handlers are connected, as each of them looks it up; the download owns
    // it from here.
    g_object_set_data_full(G_OBJECT(download), "parchway-download", pending.release(),
                           destroy<Pending>);
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped. If it continues a character, the cut moves back to that
    // character's first byte: with limit 200 and a two-byte letter at 199 and 200, 199 bytes
    // remain.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string safe_download_name(const std::string& suggested) {
    std::string name = suggested;
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::string clean;
    for (const char c : name) {
        // Compared unsigned: where char is signed, the bytes of non-ASCII letters would be
        // negative and fall under 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        clean += c;
    }
    // Ill-formed UTF-8 becomes a name that GTK can show.
    if (!g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr)) {
        const GCharPtr valid(g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size())));
        clean = valid ? valid.get() : "";
    }
    // Dots and spaces go together, so ".. .bashrc" becomes "bashrc" and ".." becomes empty, which
    // ends as "download".
    const auto first = clean.find_first_not_of(". ");
    clean = first == std::string::npos ? std::string() : clean.substr(first);
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    // Cut after the repair, which can lengthen the name: a bad byte is replaced by a three-byte
    // character.
    clean = cut_utf8(clean, MAX_NAME_BYTES);
    return clean.empty() ? "download" : clean;
}

void attach_downloads(WebKitWebContext* context, const DownloadHooks& hooks) {
    auto downloads = std::make_unique<Downloads>();
    downloads->hooks = hooks;
    Downloads* shared = downloads.get();
    // The context owns the Downloads, and the handler below borrows it. Call once per context:
    // setting this key again would delete the object the first handler still uses.
    g_object_set_data_full(G_OBJECT(context), "parchway-downloads", downloads.release(),
                           destroy<Downloads>);
    g_signal_connect(context, "download-started", G_CALLBACK(download_started), shared);
}

bool decide_response(WebKitResponsePolicyDecision* decision) {
    if (webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
}

}  // namespace parchway
