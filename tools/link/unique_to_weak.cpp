// unique_to_weak <in.o> <out.o>: copies a relocatable ELF64 object with its
// unique global symbols (gcc's binding for the static variables of inline
// functions and templates) made ordinary weak ones. objcopy makes a weak
// symbol local when told, but leaves a unique one global; the library's
// relocatable object needs every internal name local (lib/CMakeLists.txt).
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "unique_to_weak: %s: %s\n", path, what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unique_to_weak <in.o> <out.o>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail("cannot read", argv[1]);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh;
  if (bytes.size() < sizeof eh) return fail("not an ELF object", argv[1]);
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return fail("not a little-endian ELF64 object", argv[1]);
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > bytes.size() ||
      uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > bytes.size() - eh.e_shoff)
    return fail("section headers out of the file", argv[1]);
  long changed = 0;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data() + eh.e_shoff + uint64_t(i) * sizeof sh, sizeof sh);
    if (sh.sh_type != SHT_SYMTAB) continue;
    if (sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_offset > bytes.size() || sh.sh_size > bytes.size() - sh.sh_offset)
      return fail("symbol table out of the file", argv[1]);
    for (uint64_t at = sh.sh_offset; at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, bytes.data() + at, sizeof sym);
      if (ELF64_ST_BIND(sym.st_info) != STB_GNU_UNIQUE) continue;
      sym.st_info = ELF64_ST_INFO(STB_WEAK, ELF64_ST_TYPE(sym.st_info));
      std::memcpy(bytes.data() + at, &sym, sizeof sym);
      ++changed;
    }
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) return fail("cannot write", argv[2]);
  std::printf("unique_to_weak: %ld unique symbols made weak\n", changed);
  return 0;
}
