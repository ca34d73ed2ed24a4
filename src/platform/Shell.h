// The desktop shell: opening web pages and files with the user's applications, showing a file in the
// file manager, the trash, and the file moves and deletions that the program asks for by path.
// Every outside program is started with an argument vector (posix_spawn), never through a shell, so
// no text of a path or an address can change what runs. Started programs are reaped by a detached
// waiter thread; callers never wait for them.
//
// Any thread. The command runner is process-wide; tests replace it so that nothing is launched.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using ArgumentVector = std::vector<std::string>;

// Runs the first of the alternatives that works: each is started in turn (in the background) until
// one exits with status 0. Answers whether the first could be started.
using CommandRunner = std::function<bool(std::vector<ArgumentVector> alternatives)>;
void SetCommandRunner(CommandRunner runner);  // an empty runner restores RunFirstThatWorks

// The real runner: starts the first alternative that can be started and returns at once; a waiter
// thread starts the next one whenever the running one exits with a status other than 0. False when
// none could be started.
bool RunFirstThatWorks(std::vector<ArgumentVector> alternatives);

// An address the program may hand to the browser: "http://" or "https://" (any case) followed by a
// host, with no blank and no control character.
bool IsWebAddress(std::string_view address);

// "file://" and the absolute path percent-escaped (everything but unreserved characters and "/").
std::string FileUri(std::u16string_view absolutePath);

// The alternatives used to show a file selected in the file manager: the FileManager1 ShowItems
// call through gdbus, the same through dbus-send, then opening the folder that holds it.
std::vector<ArgumentVector> RevealCommands(std::u16string_view absolutePath);

// Opens a web page; false (nothing started) for anything but an http or https address.
bool OpenWebAddress(std::string_view address);

// Opens an existing file or folder with its application; false when the path does not exist.
bool OpenPath(std::u16string_view path);

// Shows an existing file or folder in the file manager; false when it does not exist.
bool RevealPath(std::u16string_view path);

// Moves a file or folder to the freedesktop trash: the home trash (XDG_DATA_HOME/Trash) when the
// path lies on the same file system, else the trash at the top of its volume (.Trash-<uid>). The
// information file records the original path and the deletion time so the desktop can restore it.
// On a refusal errno says why (EXDEV: no trash of the file's volume can take it).
bool MoveToTrash(std::u16string_view path);

// Deletes a file or a whole folder tree for good; false when nothing was there or a part remained.
bool DeletePathTree(std::u16string_view path);

// Moves a file or folder, replacing a file at the destination and making the destination's missing
// folders; across file systems it copies, then deletes the source.
bool MovePath(std::u16string_view from, std::u16string_view to);

// Adds read and write permission for the owner when the file exists and lacks either.
void MakeWritableByOwner(std::u16string_view path);

// "<system> (<release>, Build: <version> )" of the running kernel; empty when it cannot be read.
std::u16string OperatingSystemVersionText();

}  // namespace platform
