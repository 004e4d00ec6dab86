// The registry: a tree of keys with values, holding what the original platform kept there for
// us (class ids, ProgIDs, server paths, file associations). It is stored as an INI file at
// $QUILLANE_REGISTRY, else $XDG_CONFIG_HOME/quillane/registry.cfg, else
// $HOME/.config/quillane/registry.cfg: every key is a section named by its full path
// ("HKEY_CLASSES_ROOT\CLSID\{...}\LocalServer32"), its values are the section's entries, and
// the default value is the entry "@". Paths accept "\" or "/" and compare without case. Any
// thread may call; the INI engine serialises access to the file.
//
// Quoting of values in the file. registrySetValue writes every value inside double quotes and
// puts a backslash before each '"' and '\' of the value:
//     @="\"/usr/bin/browser\" -new \"%1\""
// A stored value that is one such quoted text reads back without its quotes and escapes (a
// backslash before any other character stays, so "C:\Program Files\x.exe" reads as
// C:\Program Files\x.exe). Any other value, as people write it by hand, is read as it stands,
// blanks at its edges trimmed and quotes kept:
//     @="/usr/bin/browser" -new "%1"      reads   "/usr/bin/browser" -new "%1"
//     @=/usr/bin/browser -new "%1"        reads   /usr/bin/browser -new "%1"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kClassesRoot[] = "HKEY_CLASSES_ROOT";

// The file the registry lives in (see above).
std::string registryFile();

// True when the key exists: it has a section of its own or some key below it has one.
bool registryKeyExists(std::string_view keyPath);

// The value called name ("" for the default value) of the key; nullopt when the key or the
// value does not exist.
std::optional<std::string> registryGetValue(std::string_view keyPath, std::string_view name = "");

// Stores a value, creating the key, and the registry's folder (mode 0700) when it does not exist.
// False when the file cannot be written, or the path, name or value cannot be stored (empty
// path, CR or LF, ']' in a key, '=' in a name).
bool registrySetValue(std::string_view keyPath, std::string_view name, std::string_view value);

// Removes the key with its values and every key below it. True when nothing of it is left.
bool registryDeleteKey(std::string_view keyPath);

// Writes of the registry are serialised by a lock on its folder and leave no lock file behind,
// also when they fail; a lock file left by an older write (by root, say) does not refuse them.

// After a write that failed: "cannot write the registry <file>: <why>", the why as the system
// tells it ("Permission denied", "No space left on device") or what stands in the way (the file
// is read-only, its folder cannot be made, its lock file cannot be opened), for the message of a
// registration that failed.
std::string registryWriteFailure();

}  // namespace platform
