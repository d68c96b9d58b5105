// The shipped library's surface: libkve.so exports the C calls and objects its public headers declare, the module
// class records, and the members and type information of the C++ classes its public headers define (the interface
// class and the host utilities), and nothing else. A name it exports beyond them is one a host's own function or
// another library's can be mixed up with; a declared name it does not export is a call a host cannot link.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kve/kve_recognizer.h"

namespace exported_names_test {

// The build's list of what the public headers declare, by kind.
struct Declared {
    std::set<std::string> c;         // C-linkage functions and objects
    std::set<std::string> records;   // module class records
    std::set<std::string> classes;   // C++ classes, class templates included
    std::set<std::string> functions; // free C++ functions
};

Declared readDeclared()
{
    Declared declared;
    std::ifstream in(KVE_PUBLIC_NAMES_FILE);
    std::string kind, name;
    while (in >> kind >> name) {
        if (kind == "c")
            declared.c.insert(name);
        else if (kind == "record")
            declared.records.insert(name);
        else if (kind == "class" || kind == "template")
            declared.classes.insert(name);
        else if (kind == "function")
            declared.functions.insert(name);
        else
            ADD_FAILURE() << "unknown kind in the list: " << kind;
    }
    return declared;
}

// The names the library's dynamic symbol table defines with global, weak or unique binding: all that another
// object's references can bind to.
std::set<std::string> exportedNames(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> names;
    Elf64_Ehdr header;
    if (file.size() < sizeof header || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return names;
    }
    std::memcpy(&header, file.data(), sizeof header);
    auto section = [&](size_t index) {
        Elf64_Shdr s{};
        const size_t at = header.e_shoff + index * header.e_shentsize;
        if (index < header.e_shnum && at + sizeof s <= file.size())
            std::memcpy(&s, file.data() + at, sizeof s);
        return s;
    };
    for (size_t k = 0; k < header.e_shnum; ++k) {
        const Elf64_Shdr symbols = section(k);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_offset + symbols.sh_size > file.size())
            continue;
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + at, sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const bool bindable = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
            if (symbol.st_shndx == SHN_UNDEF || !bindable || symbol.st_name >= strings.sh_size)
                continue;
            const char *name = file.data() + strings.sh_offset + symbol.st_name;
            names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    EXPECT_FALSE(names.empty()) << path << " has no dynamic symbols";
    return names;
}

std::string demangled(const std::string &name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && text != nullptr ? text : name;
    std::free(text);
    return out;
}

// The class whose member or type information a demangled name is, or "" for none: "C::f(int)", "C<8ul>::C()",
// "typeinfo for C", "vtable for ns::C<8ul>".
std::string owningClass(std::string text)
{
    for (const char *prefix : {"typeinfo name for ", "typeinfo for ", "vtable for "})
        if (text.rfind(prefix, 0) == 0)
            return text.substr(std::strlen(prefix)).substr(0, text.find('<') - std::strlen(prefix));
    text = text.substr(0, text.find('('));
    const size_t scope = text.rfind("::");
    if (scope == std::string::npos)
        return "";
    text = text.substr(0, scope);
    return text.substr(0, text.find('<'));
}

std::string listed(const std::set<std::string> &names)
{
    std::ostringstream out;
    for (const std::string &name : names)
        out << "\n  " << name;
    return out.str();
}

class ExportedNames : public ::testing::Test {
protected:
    Declared declared = readDeclared();
    std::set<std::string> exported = exportedNames(KVE_LIBRARY_FILE);
};

TEST_F(ExportedNames, AreTheCNamesOfThePublicHeadersAndTheClassRecords)
{
    ASSERT_FALSE(declared.c.empty());
    ASSERT_FALSE(declared.records.empty());
    std::set<std::string> expected = declared.c;
    expected.insert(declared.records.begin(), declared.records.end());
    std::set<std::string> undeclared, missing;
    for (const std::string &name : exported)
        if (name.rfind("_Z", 0) != 0 && !expected.contains(name))
            undeclared.insert(name);
    for (const std::string &name : expected)
        if (!exported.contains(name))
            missing.insert(name);
    EXPECT_TRUE(undeclared.empty()) << "exported, but no public header declares them:" << listed(undeclared);
    EXPECT_TRUE(missing.empty()) << "declared, but not exported:" << listed(missing);
}

TEST_F(ExportedNames, InCxxAreThePublicClassesAndFunctionsOnly)
{
    std::set<std::string> foreign, classesSeen;
    for (const std::string &name : exported) {
        if (name.rfind("_Z", 0) != 0)
            continue;
        const std::string text = demangled(name);
        const std::string owner = owningClass(text);
        const std::string function = text.substr(0, text.find('('));
        if (declared.classes.contains(owner))
            classesSeen.insert(owner);
        else if (!declared.functions.contains(function))
            foreign.insert(text);
    }
    EXPECT_TRUE(foreign.empty()) << "C++ names of no public class or function:" << listed(foreign);
    // A host takes the interface class from the factory: its type information is the one the library made.
    EXPECT_TRUE(exported.contains("_ZTI7CKVELib")) << "typeinfo for CKVELib";
    // Every host utility class a public header defines with members of its own is usable from the library.
    for (const char *name : {"String", "File2", "Path", "string_vector", "string_map", "CThreadPool", "CTcpIO",
                             "CTcpIO2", "CTcpIOTalk", "kve::tcp::ClientSocket", "kve::tcp::MessageQueues"})
        EXPECT_TRUE(classesSeen.contains(name)) << name << " exports nothing";
}

// The checked copies bear the names of C11's optional bounds-checked functions: a host that links a C library
// defining them must get that library's, and the library its own, whatever the load order.
TEST_F(ExportedNames, LeaveTheCheckedCopyNamesToTheHost)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&memcpy_c), &info), 0);
    void *library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char *name : {"memcpy_s", "strcpy_s", "strcat_s", "strncpy_s"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);

    // The library's own copies still run behind the exported forms, with their checks.
    char *block = static_cast<char *>(dbMalloc(8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(strcpy_c(block, "seven"), block);
    EXPECT_STREQ(block, "seven");
    testing::internal::CaptureStderr();
    strcat_c(block, "teen");
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("strcat_s"), std::string::npos) << report;
    EXPECT_STREQ(block, "") << "a refused concatenation leaves the empty string";
    dbFree(block);
}

} // namespace exported_names_test
