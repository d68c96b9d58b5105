// The shipped library's surface: libkve.so exports the C calls and objects its public headers declare, the module
// class records, the members and type information of the C++ classes its public headers define (the interface class
// and the host utilities), and the library's named calls, objects and classes beside them (the recognizer's runtime
// and search steps, the checked copies, the wake-word engine's steps and classes, the ZPT feature), and nothing else.
// A name it exports beyond them is one of its unnamed helpers, which a host's own function or another library's can
// be mixed up with; a listed name it does not export is a call a host cannot link.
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

// What the library exports by kind: the build's list of what the public headers declare, and the named list.
struct Declared {
    std::set<std::string> c;         // C-linkage functions and objects
    std::set<std::string> records;   // module class records
    std::set<std::string> classes;   // C++ classes, class templates included
    std::set<std::string> functions; // C++ functions, under any parameter list
};

void readDeclared(const char *path, Declared &declared)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << path;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, name;
        if (line.empty() || line[0] == '#' || !(fields >> kind >> name))
            continue;
        if (kind == "c")
            declared.c.insert(name);
        else if (kind == "record")
            declared.records.insert(name);
        else if (kind == "class" || kind == "template")
            declared.classes.insert(name);
        else if (kind == "function")
            declared.functions.insert(name);
        else
            ADD_FAILURE() << "unknown kind in " << path << ": " << kind;
    }
}

Declared readDeclared(const char *path)
{
    Declared declared;
    readDeclared(path, declared);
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

// The listed class a class name is, or is nested in; "" for none.
std::string listedClass(const std::set<std::string> &classes, std::string owner)
{
    for (;;) {
        if (classes.contains(owner))
            return owner;
        const size_t scope = owner.rfind("::");
        if (scope == std::string::npos)
            return "";
        owner.resize(scope);
    }
}

class ExportedNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        readDeclared(KVE_PUBLIC_NAMES_FILE, declared);
        readDeclared(KVE_NAMED_EXPORTS_FILE, declared);
    }

    Declared named = readDeclared(KVE_NAMED_EXPORTS_FILE);
    Declared declared; // the headers' names and the named list together
    std::set<std::string> exported = exportedNames(KVE_LIBRARY_FILE);
};

TEST_F(ExportedNames, AreTheCNamesOfThePublicHeadersTheClassRecordsAndTheNamedList)
{
    ASSERT_FALSE(declared.records.empty());
    ASSERT_FALSE(named.c.empty());
    std::set<std::string> expected = declared.c;
    expected.insert(declared.records.begin(), declared.records.end());
    std::set<std::string> undeclared, missing;
    for (const std::string &name : exported)
        if (name.rfind("_Z", 0) != 0 && !expected.contains(name))
            undeclared.insert(name);
    for (const std::string &name : expected)
        if (!exported.contains(name))
            missing.insert(name);
    EXPECT_TRUE(undeclared.empty()) << "exported, but neither declared nor listed:" << listed(undeclared);
    EXPECT_TRUE(missing.empty()) << "declared or listed, but not exported:" << listed(missing);
    // The recognizer's runtime, search and front-end steps and the wake-word engine's steps are among them.
    for (const char *name : {"memcpy_s", "boundsCheckHandler", "bufferReadPtr", "srandomFill", "fieldTypeIsFixed",
                             "sortIndexList", "lnQ8", "fbankStateCreate", "vtlDnnInit", "riffReadG721",
                             "topologicalOrder"})
        EXPECT_TRUE(named.c.contains(name) && exported.contains(name)) << name;
}

TEST_F(ExportedNames, InCxxAreTheListedClassesAndFunctionsOnly)
{
    std::set<std::string> foreign, classesSeen, functionsSeen;
    for (const std::string &name : exported) {
        if (name.rfind("_Z", 0) != 0)
            continue;
        const std::string text = demangled(name);
        const std::string owner = listedClass(declared.classes, owningClass(text));
        const std::string function = text.substr(0, text.find('('));
        if (!owner.empty())
            classesSeen.insert(owner);
        else if (declared.functions.contains(function))
            functionsSeen.insert(function);
        else
            foreign.insert(text);
    }
    EXPECT_TRUE(foreign.empty()) << "C++ names of no listed class or function:" << listed(foreign);
    // A host takes the interface class from the factory: its type information is the one the library made.
    EXPECT_TRUE(exported.contains("_ZTI7CKVELib")) << "typeinfo for CKVELib";
    // Every host utility class a public header defines with members of its own is usable from the library.
    for (const char *name : {"String", "File2", "Path", "string_vector", "string_map", "CThreadPool", "CTcpIO",
                             "CTcpIO2", "CTcpIOTalk", "kve::tcp::ClientSocket", "kve::tcp::MessageQueues"})
        EXPECT_TRUE(classesSeen.contains(name)) << name << " exports nothing";
    std::set<std::string> silent;
    for (const std::string &name : named.classes)
        if (!classesSeen.contains(name))
            silent.insert(name);
    for (const std::string &name : named.functions)
        if (!functionsSeen.contains(name) && listedClass(declared.classes, name.substr(0, name.rfind("::"))).empty())
            silent.insert(name);
    EXPECT_TRUE(silent.empty()) << "listed, but exporting nothing:" << listed(silent);
    // The wake-word engine's classes come with their virtual tables and type information.
    for (const char *name : {"_ZTVN5velto14KeywordSpotterE", "_ZTIN5velto14KeywordSpotterE",
                             "_ZTSN5velto10KeywordHmmE", "_ZTIN5velto17ProcessorObserverINS_14DetectionEventEEE"})
        EXPECT_TRUE(exported.contains(name)) << demangled(name);
}

} // namespace exported_names_test

// A host's own function named like one of the library's checked copies. The library exports its own beside it, but
// its own calls must keep reaching its own, whatever the load order.
extern "C" unsigned int strcat_s(char *dest, size_t dmax, const char *src);
static int hostCheckedCopyCalls = 0;
extern "C" unsigned int strcat_s(char *, size_t, const char *)
{
    ++hostCheckedCopyCalls;
    return 0;
}

namespace exported_names_test {

TEST_F(ExportedNames, KeepTheLibrarysCheckedCopiesInsideItBesideAHostsNamesake)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&memcpy_c), &info), 0);
    void *library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char *name : {"memcpy_s", "strcpy_s", "strcat_s", "strncpy_s"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // The host's namesake is the one the process binds the name to: the library's own calls could reach it.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "strcat_s"), reinterpret_cast<void *>(&strcat_s));
    EXPECT_NE(dlsym(library, "strcat_s"), reinterpret_cast<void *>(&strcat_s));
    dlclose(library);

    // The library's copy forms run its own checks, not the host's function.
    char *block = static_cast<char *>(dbMalloc(8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(strcpy_c(block, "seven"), block);
    EXPECT_STREQ(block, "seven");
    testing::internal::CaptureStderr();
    strcat_c(block, "teen");
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("strcat_s"), std::string::npos) << report;
    EXPECT_STREQ(block, "") << "a refused concatenation leaves the empty string";
    EXPECT_EQ(hostCheckedCopyCalls, 0);
    dbFree(block);
}

} // namespace exported_names_test
