#pragma once
// Paths are POSIX paths in memory. Paths stored in files and settings in the Windows form
// (backslashes, a drive letter) are converted at that boundary.
#include <string>
#include <string_view>

namespace platform {

// Backslashes become slashes and a leading drive letter ("C:") is dropped, so "C:\CFAO\x"
// gives "/CFAO/x" and "..\data\a.cfg" gives "../data/a.cfg".
std::string FromWindowsPath(std::string_view path);
// Slashes become backslashes ("/home/u/a.zpn" gives "\home\u\a.zpn"), so that
// FromWindowsPath(ToWindowsPath(p)) == p for every path without a backslash.
std::string ToWindowsPath(std::string_view path);

// Folder of the running executable (absolute, no trailing separator); empty when unknown.
std::string ExecutableFolder();
// A folder less its last component, with no trailing separator: "/opt/zephan/bin" gives
// "/opt/zephan". A folder directly below "/" gives "", so that appending "/name" still
// names "/name".
std::string RootFolderOf(std::string_view folder);
// The program's root folder: RootFolderOf(ExecutableFolder()).
std::string RootFolder();

// A program's writable data folder: $XDG_DATA_HOME (when absolute), else ~/.local/share, then
// "zephan/<program>". Empty when neither is known.
std::string UserDataFolder(std::string_view program);

// folder + "/" + name, with exactly one separator between them ("" folder gives name).
std::string JoinPath(std::string_view folder, std::string_view name);

// The path of the entry of `folder` whose name equals `name` without regard to case (an
// exact match wins; among several others, the first in byte order). Empty when there is none
// or the folder cannot be read.
std::string FindFileNoCase(std::string_view folder, std::string_view name);
// Resolves a relative path ("CFAO/POLICES/a.fnt") below `base` one component at a time,
// each case-insensitively. Empty when a component is missing.
std::string FindPathNoCase(std::string_view base, std::string_view relative);
// The existing entry found by FindFileNoCase, else JoinPath(folder, name): the name to use
// when writing a file that may already exist in another case.
std::string PathNoCase(std::string_view folder, std::string_view name);

}  // namespace platform
