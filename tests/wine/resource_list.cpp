// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Lists the resources of a program file, in the order of its resource
// directory: one line per resource, "TYPE ID LANGUAGE", numbers in decimal
// (language in hex), names in quotes. Loads the file as data only, so it also
// reads a 32-bit program from this 64-bit tool. The Windows test suite checks
// the product's icon groups, dialog, bitmap and strings with it.
//
// With --manifest it writes the application manifest (type 24, id 1) as it
// is stored; with --version it decodes the version resource (type 16, id 1)
// field by field, checking every length on the way, one "NAME VALUE" line
// each, in UTF-8. With --actctx it hands the manifest to the system's own
// side-by-side loader (CreateActCtxW, as process creation does), which fails
// when the XML is wrong or common controls 6 cannot be found, and prints the
// DPI settings the loader reads from it and whether the context takes the
// Button class over (common controls 6 drawing the buttons and group boxes).
// Exit code 1 when the resource is missing or malformed.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string NameText(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) {
        return std::to_string(reinterpret_cast<ULONG_PTR>(name));
    }
    std::string text = "\"";
    for (const wchar_t *c = name; *c != L'\0'; ++c) {
        text += *c < 128 ? static_cast<char>(*c) : '?';
    }
    return text + "\"";
}

BOOL CALLBACK ListLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR) {
    std::printf("%s %s %04x\n", NameText(type).c_str(), NameText(name).c_str(), language);
    return TRUE;
}

BOOL CALLBACK ListName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR) {
    EnumResourceLanguagesW(module, type, name, ListLanguage, 0);
    return TRUE;
}

BOOL CALLBACK ListType(HMODULE module, LPWSTR type, LONG_PTR) {
    EnumResourceNamesW(module, type, ListName, 0);
    return TRUE;
}

// The data of resource TYPE/1, whatever its language; empty when absent.
std::string ResourceData(HMODULE module, WORD type) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(type));
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(module, found);
    const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        return {};
    }
    return std::string(static_cast<const char *>(bytes), SizeofResource(module, found));
}

std::string Utf8(const std::wstring &text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// One node of a VS_VERSIONINFO tree: wLength, wValueLength, wType, the
// key (UTF-16, NUL-terminated), padding to 32 bits, the value, padding, then
// the children up to wLength. Offsets are relative to the resource's start,
// which is 32-bit aligned.
struct VersionNode {
    size_t at = 0;
    size_t end = 0;  // at + wLength
    uint16_t valueLength = 0;
    uint16_t type = 0;  // 1: text value (valueLength counts UTF-16 units), 0: binary
    std::wstring key;
    size_t valueAt = 0;
    size_t childrenAt = 0;
};

size_t Align4(size_t at) {
    return (at + 3) & ~size_t{3};
}

uint16_t Word(const std::string &data, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(data[at]) |
                                 (static_cast<unsigned char>(data[at + 1]) << 8));
}

uint32_t Dword(const std::string &data, size_t at) {
    return static_cast<uint32_t>(Word(data, at)) |
           (static_cast<uint32_t>(Word(data, at + 2)) << 16);
}

// Reads the node at `at`, which must lie wholly before `limit`.
bool ReadNode(const std::string &data, size_t at, size_t limit, VersionNode &node) {
    if (limit > data.size() || at + 6 > limit) {
        return false;
    }
    node.at = at;
    const uint16_t length = Word(data, at);
    node.valueLength = Word(data, at + 2);
    node.type = Word(data, at + 4);
    if (length < 6 || at + length > limit || node.type > 1) {
        return false;
    }
    node.end = at + length;
    node.key.clear();
    size_t p = at + 6;
    for (;; p += 2) {
        if (p + 2 > node.end) {
            return false;
        }
        const wchar_t unit = static_cast<wchar_t>(Word(data, p));
        if (unit == L'\0') {
            break;
        }
        node.key += unit;
    }
    node.valueAt = Align4(p + 2);
    const size_t valueBytes = node.type == 1 ? size_t{node.valueLength} * 2 : node.valueLength;
    if (node.valueAt + valueBytes > node.end) {
        return false;
    }
    node.childrenAt = Align4(node.valueAt + valueBytes);
    return true;
}

// Calls visit for each child of a node; false when one is malformed.
template <typename Visit>
bool Children(const std::string &data, const VersionNode &parent, Visit visit) {
    for (size_t at = parent.childrenAt; at < parent.end;) {
        VersionNode child;
        if (!ReadNode(data, at, parent.end, child) || !visit(child)) {
            return false;
        }
        at = Align4(child.end);
    }
    return true;
}

std::wstring TextValue(const std::string &data, const VersionNode &node) {
    std::wstring text;
    for (size_t i = 0; i < node.valueLength; ++i) {
        const wchar_t unit = static_cast<wchar_t>(Word(data, node.valueAt + i * 2));
        if (unit == L'\0') {
            break;
        }
        text += unit;
    }
    return text;
}

std::string VersionText(uint32_t high, uint32_t low) {
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
           std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
}

bool PrintVersion(const std::string &data) {
    VersionNode root;
    if (!ReadNode(data, 0, data.size(), root) || root.key != L"VS_VERSION_INFO" || root.type != 0 ||
        root.valueLength != 52 || Dword(data, root.valueAt) != 0xFEEF04BD) {
        return false;
    }
    // VS_FIXEDFILEINFO: signature, struct version, file version (2 DWORDs),
    // product version (2), flags mask, flags, OS, type, subtype, date (2).
    const size_t fixed = root.valueAt;
    std::printf("file-version %s\n",
                VersionText(Dword(data, fixed + 8), Dword(data, fixed + 12)).c_str());
    std::printf("product-version %s\n",
                VersionText(Dword(data, fixed + 16), Dword(data, fixed + 20)).c_str());
    std::printf("file-flags %08lx\n", static_cast<unsigned long>(Dword(data, fixed + 28)));
    std::printf("file-os %08lx\n", static_cast<unsigned long>(Dword(data, fixed + 32)));
    std::printf("file-type %lu\n", static_cast<unsigned long>(Dword(data, fixed + 36)));
    return Children(data, root, [&](const VersionNode &block) {
        if (block.key == L"StringFileInfo") {
            return Children(data, block, [&](const VersionNode &table) {
                return Children(data, table, [&](const VersionNode &entry) {
                    if (entry.type != 1) {
                        return false;
                    }
                    std::printf("string %s %s=%s\n", Utf8(table.key).c_str(),
                                Utf8(entry.key).c_str(), Utf8(TextValue(data, entry)).c_str());
                    return true;
                });
            });
        }
        if (block.key == L"VarFileInfo") {
            return Children(data, block, [&](const VersionNode &var) {
                if (var.type != 0 || var.valueLength % 4 != 0) {
                    return false;
                }
                for (size_t i = 0; i < var.valueLength; i += 4) {
                    std::printf("var %s %04x %04x\n", Utf8(var.key).c_str(),
                                Word(data, var.valueAt + i), Word(data, var.valueAt + i + 2));
                }
                return true;
            });
        }
        return false;
    });
}

// A setting of the activation context, or "(none)".
std::string ActCtxSetting(HANDLE context, const wchar_t *space, const wchar_t *name) {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, space, name, value, 128, &written)) {
        return "(none)";
    }
    return Utf8(value);
}

int PrintActCtx(const char *file) {
    wchar_t path[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, file, -1, path, MAX_PATH);
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path;
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    if (context == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "resource_list: no activation context from %s (error %lu)\n", file,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("dpiAware %s\n",
                ActCtxSetting(context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                              L"dpiAware")
                    .c_str());
    std::printf("dpiAwareness %s\n",
                ActCtxSetting(context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                              L"dpiAwareness")
                    .c_str());
    ULONG_PTR cookie = 0;
    bool redirected = false;
    if (ActivateActCtx(context, &cookie)) {
        ACTCTX_SECTION_KEYED_DATA data{};
        data.cbSize = sizeof data;
        redirected = FindActCtxSectionStringW(0, nullptr,
                                              ACTIVATION_CONTEXT_SECTION_WINDOW_CLASS_REDIRECTION,
                                              L"Button", &data) != FALSE;
        DeactivateActCtx(0, cookie);
    }
    std::printf("Button class redirected %s\n", redirected ? "yes" : "no");
    ReleaseActCtx(context);
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: resource_list [--manifest | --version | --actctx] FILE.exe\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        return Usage();
    }
    const std::string mode = argc == 3 ? argv[1] : "";
    if (argc == 3 && mode != "--manifest" && mode != "--version" && mode != "--actctx") {
        return Usage();
    }
    const char *file = argv[argc - 1];
    if (mode == "--actctx") {
        const int rc = PrintActCtx(file);
        std::fflush(stdout);
        return rc;
    }
    HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        std::fprintf(stderr, "resource_list: cannot load %s (error %lu)\n", file,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    int rc = 0;
    if (mode.empty()) {
        EnumResourceTypesW(module, ListType, 0);
    } else {
        const std::string data = ResourceData(module, mode == "--manifest" ? 24 : 16);
        if (data.empty()) {
            std::fprintf(stderr, "resource_list: %s has no %s resource\n", file, mode.c_str() + 2);
            rc = 1;
        } else if (mode == "--manifest") {
            _setmode(_fileno(stdout), _O_BINARY);  // the bytes as stored, no CR added
            std::fwrite(data.data(), 1, data.size(), stdout);
        } else if (!PrintVersion(data)) {
            std::fprintf(stderr, "resource_list: the version resource of %s is malformed\n", file);
            rc = 1;
        }
    }
    std::fflush(stdout);
    FreeLibrary(module);
    return rc;
}
