// Lists the resources of a program file, in the order of its resource
// directory: one line per resource, "TYPE ID LANGUAGE", numbers in decimal
// (language in hex), names in quotes. Loads the file as data only, so it also
// reads a 32-bit program from this 64-bit tool. The Windows test suite checks
// the product's icon groups, dialog, bitmap and strings with it.
#include <windows.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: resource_list FILE.exe\n");
        return 2;
    }
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        std::fprintf(stderr, "resource_list: cannot load %s (error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    EnumResourceTypesW(module, ListType, 0);
    std::fflush(stdout);
    FreeLibrary(module);
    return 0;
}
