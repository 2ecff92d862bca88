/*
 * Runs the save flow for downloads that a WebView2 view starts. The constructor registers a
 * DownloadStarting handler, which calls started(); that takes a deferral and posts the rest to the
 * window's loop. There choose() asks for a path and decide() either cancels or sets that path and
 * passes the operation to follow(), which waits for the end and reports it through hooks.finished.
 * The event handlers hold State weakly, so an event that arrives after the owner has gone does
 * nothing, while a posted task holds it strongly until it has run.
 */
#include "app/host_webview2_downloads.hpp"

#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/save_folder.hpp"
#include "app/webview2_com.hpp"
#include "base/utf8_path.hpp"
#include "base/wide_text.hpp"

namespace parchway {
namespace {

using Microsoft::WRL::ComPtr;
using webview2::handler;
using webview2::take_text;

// The name offered in the dialog: the engine's own file name, without control characters.
std::wstring offered_name(const std::filesystem::path& suggested) {
    // Only the last part of the path is used, so a suggested folder never reaches the dialog. A
    // name such as "a<tab>b.pdf" becomes "ab.pdf", and one made only of control characters becomes
    // "download".
    std::wstring name;
    for (const wchar_t c : suggested.filename().wstring())
        if (c >= 0x20 && c != 0x7F) name += c;
    return name.empty() ? L"download" : name;
}

// Gives an empty path when Windows cannot name the folder, so callers must expect empty entries.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw != nullptr)
        folder = raw;
    // The buffer has to be freed whether or not the call succeeded, and a null pointer is accepted
    // here. The path took its own copy above.
    CoTaskMemFree(raw);
    return folder;
}

// The user's Documents folder, then their profile folder.
std::vector<std::filesystem::path> usual_save_folders() {
    return {known_folder(FOLDERID_Documents), known_folder(FOLDERID_Profile)};
}

// The usual save dialog, opened in `initial`, which asks before replacing a file. Nothing when
// cancelled.
std::optional<SaveChoice> ask_where_to_save(HWND owner, const std::filesystem::path& suggested,
                                            const std::filesystem::path& initial) {
    // The dialog reads its first name from this buffer and writes the chosen path back into it.
    // The copy below adds no terminator, so it stops one short of the size and relies on the zero
    // fill to end the string.
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring name = offered_name(suggested);
    name.copy(file.data(), std::min(name.size(), file.size() - 1));
    // The dialog gets a pointer into this string, so it has to live until GetSaveFileNameW
    // returns.
    const std::wstring folder = initial.wstring();
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    // OFN_NOCHANGEDIR puts the process's current directory back after browsing; without it,
    // relative paths elsewhere in the process could change their meaning.
    dialog.Flags =
        OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_HIDEREADONLY;
    // Zero means that the user cancelled or that the dialog itself failed; decide() treats both as
    // a cancelled download.
    if (!GetSaveFileNameW(&dialog)) return std::nullopt;
    const std::filesystem::path chosen(file.data());
    // If the check fails, exists() gives false instead of throwing. The choice then carries no
    // leave to replace, and decide() refuses if its own check finds a file or fails too.
    std::error_code ec;
    // The dialog asked before a file there could be replaced.
    return SaveChoice{chosen, std::filesystem::exists(chosen, ec)};
}

}  // namespace

// What the event handlers and posted tasks share with WebView2Downloads. It must be owned by a
// shared_ptr, because follow() takes a weak reference to it.
struct WebView2Downloads::State : std::enable_shared_from_this<State> {
    DownloadHooks hooks;
    // Not owned. It is used for posting work and as the dialog's owner window.
    Win32Window* frame = nullptr;
    // Where the next dialog opens; for this run of the window.
    SaveFolder folder{usual_save_folders()};
    // Stays null when the runtime does not offer this interface; listening is then false and the
    // destructor leaves it alone.
    ComPtr<ICoreWebView2_4> view;
    EventRegistrationToken token{};
    bool listening = false;
    // Downloads under way, kept until they end so that their state changes are heard.
    std::vector<ComPtr<ICoreWebView2DownloadOperation>> running;

    // An empty error means that the file was saved; an empty destination means that none was
    // chosen.
    void finished(const std::string& destination, const std::string& error) const {
        if (hooks.finished) hooks.finished(destination, error);
    }

    // Takes the full path of the file, not its folder, and is called only for downloads that ended
    // without an error.
    void saved(const std::string& destination) {
        folder.saved(path_from_utf8(destination));
        finished(destination, "");
    }

    HRESULT started(ICoreWebView2DownloadStartingEventArgs* args,
                    const std::shared_ptr<State>& self) {
        // The engine's own download bar never shows: the window tells of downloads itself.
        args->put_Handled(TRUE);
        LPWSTR raw_path = nullptr;
        args->get_ResultFilePath(&raw_path);
        const std::filesystem::path suggested = path_from_utf8(take_text(raw_path));
        // The event's arguments are used after this handler has returned, so the posted task needs
        // its own reference to them.
        ComPtr<ICoreWebView2DownloadStartingEventArgs> kept(args);
        ComPtr<ICoreWebView2Deferral> deferral;
        // Without a deferral the engine acts on the arguments as soon as this handler returns, so
        // the choice has to be made here, inside the event.
        if (FAILED(args->GetDeferral(deferral.GetAddressOf()))) {
            decide(kept.Get(), choose(suggested));
            return S_OK;
        }
        // The dialog is shown from the loop, not inside the engine's event.
        const bool posted = frame->post([self, kept, deferral, suggested] {
            // The decision has to come before Complete(), which lets the engine go on with
            // whatever the arguments then say.
            self->decide(kept.Get(), self->choose(suggested));
            deferral->Complete();
        });
        // The task will never run, so the deferral is completed here; otherwise the engine would
        // keep waiting for an answer.
        if (!posted) {
            kept->put_Cancel(TRUE);
            deferral->Complete();
        }
        return S_OK;
    }

    std::optional<SaveChoice> choose(const std::filesystem::path& suggested) const {
        if (!hooks.choose)
            return ask_where_to_save(reinterpret_cast<HWND>(frame->handle()), suggested,
                                     folder.initial());
        // The hook's exceptions must not travel through the engine's event or the window's loop,
        // so a hook that throws counts as a cancelled choice.
        try {
            return hooks.choose(narrow(offered_name(suggested)));
        } catch (...) {
            return std::nullopt;
        }
    }

    // Carries out the user's choice: cancel, refuse to replace, or save there.
    void decide(ICoreWebView2DownloadStartingEventArgs* args,
                const std::optional<SaveChoice>& choice) {
        if (!choice || choice->path.empty()) {
            args->put_Cancel(TRUE);
            finished("", DOWNLOAD_CANCELLED);
            return;
        }
        std::error_code ec;
        // Checked again because the path may come from the hook, or a file may have appeared since
        // the choice. A check that fails counts as a file being there, so without leave to replace
        // the download is cancelled.
        const bool exists = std::filesystem::exists(choice->path, ec);
        if ((exists || ec) && !choice->replace) {
            args->put_Cancel(TRUE);
            finished(utf8_of(choice->path),
                     utf8_of(choice->path) + " is already there and was not replaced");
            return;
        }
        if (FAILED(args->put_ResultFilePath(choice->path.wstring().c_str()))) {
            args->put_Cancel(TRUE);
            finished(utf8_of(choice->path), "cannot save to " + utf8_of(choice->path));
            return;
        }
        ComPtr<ICoreWebView2DownloadOperation> operation;
        if (FAILED(args->get_DownloadOperation(operation.GetAddressOf())) || !operation) return;
        follow(operation, utf8_of(choice->path));
    }

    void follow(const ComPtr<ICoreWebView2DownloadOperation>& operation, std::string destination) {
        // The handler holds State weakly because State keeps the operation and the operation keeps
        // the handler; a strong reference would close a circle that nothing frees.
        ComPtr<ICoreWebView2StateChangedEventHandler> changed;
        changed.Attach(handler<ICoreWebView2StateChangedEventHandler>(
            IID_ICoreWebView2StateChangedEventHandler,
            [weak = weak_from_this(), destination](ICoreWebView2DownloadOperation* which,
                                                   IUnknown*) -> HRESULT {
                const auto self = weak.lock();
                if (!self) return S_OK;
                // Starting from "in progress" means that a failed get_State is read as no ending,
                // and the download goes on being followed.
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                which->get_State(&state);
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
                std::string error;
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
                    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason =
                        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
                    which->get_InterruptReason(&reason);
                    error = "the download was interrupted (reason " +
                            std::to_string(static_cast<int>(reason)) + ")";
                }
                // Only an interruption fills in error, so an empty one here means that the
                // download completed.
                if (error.empty()) self->saved(destination);
                else
                    self->finished(destination, error);
                // The operation is matched by its interface pointer and dropped once its end has
                // been reported.
                std::erase_if(self->running, [which](const auto& op) { return op.Get() == which; });
                return S_OK;
            }));
        EventRegistrationToken registration{};
        // Kept only when the handler is registered, since that handler is what takes the entry out
        // again.
        if (SUCCEEDED(operation->add_StateChanged(changed.Get(), &registration)))
            running.push_back(operation);
    }
};

WebView2Downloads::WebView2Downloads(ICoreWebView2* view, DownloadHooks hooks, Win32Window& frame)
    : state_(std::make_shared<State>()) {
    state_->hooks = std::move(hooks);
    state_->frame = &frame;
    // When this interface is missing the constructor stops here, with no handler registered.
    if (FAILED(view->QueryInterface(IID_ICoreWebView2_4,
                                    reinterpret_cast<void**>(state_->view.GetAddressOf()))))
        return;
    ComPtr<ICoreWebView2DownloadStartingEventHandler> starting;
    starting.Attach(handler<ICoreWebView2DownloadStartingEventHandler>(
        IID_ICoreWebView2DownloadStartingEventHandler,
        [weak = std::weak_ptr<State>(state_)](ICoreWebView2*,
                                              ICoreWebView2DownloadStartingEventArgs* args) {
            // A weak reference for the same reason as in follow(): State holds the view, and the
            // view holds this handler.
            const auto self = weak.lock();
            if (!self) return S_OK;
            return self->started(args, self);
        }));
    state_->listening =
        SUCCEEDED(state_->view->add_DownloadStarting(starting.Get(), &state_->token));
}

WebView2Downloads::~WebView2Downloads() {
    if (state_->listening) state_->view->remove_DownloadStarting(state_->token);
    // A posted task may still keep State alive after this, so the operations are released now and
    // not left to State's own end.
    state_->running.clear();
}

}  // namespace parchway
