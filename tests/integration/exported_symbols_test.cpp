// The library's dynamic symbol table, read from the ELF file itself (32- or 64-bit): it defines
// exactly the 50 functions and 20 data objects of tests/exported_names.txt, and leaves the three
// platform calls undefined so that the platform (or a test) supplies them.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct dynamic_symbol {
    unsigned type;  // STT_*
    bool defined;   // st_shndx != SHN_UNDEF
    bool exported;  // global or weak binding with default or protected visibility
};

std::vector<char> file_bytes(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

template <typename T> T read_at(const std::vector<char> &bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Name to symbol for every entry of .dynsym, through the section it names as its string table.
template <typename Ehdr, typename Shdr, typename Sym>
std::map<std::string, dynamic_symbol> dynamic_symbols_of(const std::vector<char> &bytes) {
    std::map<std::string, dynamic_symbol> out;
    const Ehdr eh = read_at<Ehdr>(bytes, 0);
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Shdr sh = read_at<Shdr>(bytes, eh.e_shoff + i * eh.e_shentsize);
        if (sh.sh_type != SHT_DYNSYM) continue;
        const Shdr strtab = read_at<Shdr>(bytes, eh.e_shoff + sh.sh_link * eh.e_shentsize);
        for (size_t off = sizeof(Sym); off + sizeof(Sym) <= sh.sh_size; off += sizeof(Sym)) {
            const Sym sym = read_at<Sym>(bytes, sh.sh_offset + off);
            const size_t name_at = strtab.sh_offset + sym.st_name;
            if (name_at >= bytes.size()) continue;
            const std::string name(bytes.data() + name_at, strnlen(bytes.data() + name_at, bytes.size() - name_at));
            const unsigned bind = sym.st_info >> 4;
            const unsigned visibility = sym.st_other & 0x3;
            out[name] = {static_cast<unsigned>(sym.st_info & 0xF), sym.st_shndx != SHN_UNDEF,
                         (bind == STB_GLOBAL || bind == STB_WEAK) &&
                             (visibility == STV_DEFAULT || visibility == STV_PROTECTED)};
        }
    }
    return out;
}

std::map<std::string, dynamic_symbol> library_symbols() {
    const std::vector<char> bytes = file_bytes(PELKORII_LIBRARY_FILE);
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return {};
    if (bytes[EI_CLASS] == ELFCLASS64) return dynamic_symbols_of<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(bytes);
    return dynamic_symbols_of<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(bytes);
}

// "F name" and "D name" lines of the list; '#' starts a comment.
std::map<std::string, unsigned> listed_names() {
    std::map<std::string, unsigned> out;
    std::ifstream in(PELKORII_SOURCE_DIR "/tests/exported_names.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind, name;
        fields >> kind >> name;
        if (kind == "F") out[name] = STT_FUNC;
        if (kind == "D") out[name] = STT_OBJECT;
    }
    return out;
}

TEST(ExportedSymbols, ExactlyTheListedFunctionsAndObjectsAreDefined) {
    const auto listed = listed_names();
    size_t functions = 0, objects = 0;
    for (const auto &[name, type] : listed) (type == STT_FUNC ? functions : objects)++;
    ASSERT_EQ(functions, 50u);
    ASSERT_EQ(objects, 20u);

    const auto symbols = library_symbols();
    ASSERT_FALSE(symbols.empty()) << "no dynamic symbols read from " << PELKORII_LIBRARY_FILE;
    std::map<std::string, unsigned> defined;
    for (const auto &[name, sym] : symbols)
        if (sym.defined && sym.exported) defined[name] = sym.type;
    EXPECT_EQ(defined, listed);
}

TEST(ExportedSymbols, PlatformCallsStayUndefined) {
    const auto symbols = library_symbols();
    for (const char *name : {"property_get", "__android_log_print", "__zyllog_init_mask"}) {
        const auto found = symbols.find(name);
        ASSERT_NE(found, symbols.end()) << name << " is not referenced";
        EXPECT_FALSE(found->second.defined) << name;
    }
}

} // namespace
