// A private temporary folder for one test, removed with everything in it afterwards, and whole-file
// reads and writes of bytes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// Makes a new folder under the system's temporary directory when built and deletes it, with all
// its contents, when destroyed; ReadAll and WriteAll read or replace a whole file as bytes.
class TTempDir {
 public:
  TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zvtest-XXXXXX").string();
    // mkdtemp replaces the six X's in tmpl's own buffer, so FPath gets the name that was actually
    // created.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
  }
  ~TTempDir() {
    std::error_code ec;
    // Gives the owner full rights on the top folder first, so removal can get into it even if a
    // test took those rights away; errors go to ec so the destructor does not throw.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  std::filesystem::path FPath;
};

inline std::vector<unsigned char> ReadAll(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& Name, const std::vector<unsigned char>& Bytes) {
  std::ofstream f(Name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}
