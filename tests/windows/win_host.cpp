// A Windows host of GRAFIO.DLL. It loads the DLL with LoadLibrary and checks
// its face: every export found by ordinal and by name, nothing else
// exported, the hooks' answers, the calling convention, that the library
// stays loaded, and that paths longer than kernel32's OpenFile takes work.
// Then it reads every image under a folder with the reader for its format,
// and again from memory with grafio_read_memory (the same block or the same
// reason), locks the block with kernel32's GlobalLock, writes it out as a
// BMP file straight from the locked block (a block may be hundreds of
// megabytes, more than a 32-bit process can copy, or hold twice) and frees
// it with kernel32's GlobalFree. Given the folder of the BMP files
// `grafio convert` wrote on Linux for the same inputs, it compares each file
// byte for byte; an input refused on both sides counts as a match.
//
// usage: grafio_win_host GRAFIO.DLL IMAGE_DIR OUT_DIR [LINUX_OUT_DIR]
// The BMP file for IMAGE_DIR\x\y.gif is OUT_DIR\images\x\y.gif.bmp (and
// LINUX_OUT_DIR\x\y.gif.bmp); OUT_DIR\scratch holds the long-path files.
// Ends with "N passed, N failed"; exit code 0 when nothing failed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tests/support/dib_view.h"

namespace {

using Bytes = std::vector<uint8_t>;
using grafio::test::kBmpFileHeaderSize;
constexpr uint16_t kOtherVersions[] = {0x0000, 0x0100, 0x01FF, 0x0201, 0xFFFF};
const char* const kExportNames[] = {"WEP", "READGIFFILE", "READPCXFILE", "READBITMAPFILE", "GETDOCTEMPLATEHEAD",
                                    "GETMODULEPTR"};
constexpr int kExportCount = 6;

int passed = 0;
int failed = 0;

// One check: counted, and reported when it fails.
void Check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// ---- Files ------------------------------------------------------------------

bool ReadWholeFile(const std::string& path, Bytes& bytes) {
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// True when the file at `path` is exactly `head` followed by `size` bytes
// at `body`, read a piece at a time.
bool FileHolds(const std::string& path, const Bytes& head, const uint8_t* body, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> chunk(1u << 20);
    bool same = true;
    for (uint64_t at = 0, total = head.size() + uint64_t{size}; same && at < total;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - at));
        same = std::fread(chunk.data(), 1, want, file) == want;
        for (size_t i = 0; same && i < want; ++i, ++at)
            same = chunk[i] == (at < head.size() ? head[at] : body[at - head.size()]);
    }
    same = same && std::fgetc(file) == EOF;
    std::fclose(file);
    return same;
}

// Creates every folder on the way to `path`'s last component.
void MakeParentFolders(const std::string& path) {
    for (size_t slash = path.find('\\', 3); slash != std::string::npos; slash = path.find('\\', slash + 1))
        ::CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
}

// True when nothing holds `path` open: a handle the library forgot would
// make an exclusive open fail with a sharing violation.
bool NobodyHoldsOpen(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return true;
    }
    return ::GetLastError() != ERROR_SHARING_VIOLATION;
}

// Every file under `folder`, as paths relative to it, sorted.
void ListFiles(const std::string& folder, const std::string& relative, std::vector<std::string>& files) {
    WIN32_FIND_DATAA entry;
    const std::string here = relative.empty() ? folder : folder + "\\" + relative;
    HANDLE search = ::FindFirstFileA((here + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = relative.empty() ? name : relative + "\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListFiles(folder, path, files);
        else
            files.push_back(path);
    } while (::FindNextFileA(search, &entry));
    ::FindClose(search);
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return length == 0 || length >= MAX_PATH ? path : std::string(full, length);
}

void PutLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- The library ------------------------------------------------------------

struct Library {
    HMODULE module = nullptr;
    GRAFIO_WEP_PROC wep = nullptr;
    GRAFIO_READER_PROC readGif = nullptr;
    GRAFIO_READER_PROC readPcx = nullptr;
    GRAFIO_READER_PROC readBitmap = nullptr;
    GRAFIO_HOOK_PROC templateHead = nullptr;
    GRAFIO_HOOK_PROC modulePtr = nullptr;
    // Extensions, by name (plain C calls).
    GRAFIO_HGLOBAL (*readMemory)(int format, const void* data, size_t size) = nullptr;
    int (*detectFormat)(const void* data, size_t size) = nullptr;
    int (*lastError)(void) = nullptr;
};

FARPROC ByName(HMODULE module, const char* name) { return ::GetProcAddress(module, name); }
FARPROC ByOrdinal(HMODULE module, int ordinal) {
    return ::GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

template <typename Proc>
Proc As(FARPROC proc) {
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(proc));
}

void CheckExportTable(HMODULE module) {
    for (int ordinal = 1; ordinal <= kExportCount; ++ordinal) {
        const char* name = kExportNames[ordinal - 1];
        FARPROC byOrdinal = ByOrdinal(module, ordinal);
        FARPROC byName = ByName(module, name);
        Check(byOrdinal != nullptr && byOrdinal == byName,
              std::string("ordinal ") + std::to_string(ordinal) + " and name " + name + " give the same function");
    }
    // No decorated or internal name, and not the Linux host services (a
    // block is a kernel32 block here). The whole table, extensions from
    // ordinal 7 on included, is checked against lib/grafio.def by the
    // windows stage.
    bool nothingElse = true;
    for (const char* other : {"WEP@4", "_WEP@4", "READBITMAPFILE@4", "DllMain", "DllMain@12", "LibMain",
                              "grafio_block_free", "grafio_export_by_ordinal"})
        nothingElse = nothingElse && ByName(module, other) == nullptr;
    Check(nothingElse, "no decorated, internal or Linux-only name is exported");
}

void CheckHooks(const Library& library) {
    void* modulePointer = library.modulePtr(GRAFIO_DOCVIEW_VERSION);
    Check(modulePointer != nullptr && *static_cast<void**>(modulePointer) != nullptr &&
              library.modulePtr(GRAFIO_DOCVIEW_VERSION) == modulePointer,
          "GETMODULEPTR(0x0200) points at the module object, the same on every call");
    void* templateHead = library.templateHead(GRAFIO_DOCVIEW_VERSION);
    Check(templateHead != nullptr && *static_cast<void**>(templateHead) == nullptr,
          "GETDOCTEMPLATEHEAD(0x0200) points at an empty template list");
    bool othersNull = true;
    for (uint16_t version : kOtherVersions)
        othersNull = othersNull && library.modulePtr(version) == nullptr && library.templateHead(version) == nullptr;
    Check(othersNull, "both hooks answer null to every other interface version");
    Check(library.wep(0) == 1 && library.wep(1) == 1, "WEP returns 1 for exit types 0 and 1");
}

#if defined(__i386__)
// Bytes of the argument left on the stack after calling `proc` with one
// 4-byte argument: 0 when the callee removed it (stdcall, as Windows' own
// exports do), 4 when it left that to the caller (cdecl).
uint32_t StackLeftAfterCall(FARPROC proc, uint32_t argument) {
    uint32_t left;
    uint32_t savedStack;
    __asm__ __volatile__(
        "movl %[argument], %%eax\n\t"
        "movl %[proc], %%ecx\n\t"
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $12, %%esp\n\t"
        "movl %%esp, %%edi\n\t"
        "pushl %%eax\n\t"
        "call *%%ecx\n\t"
        "subl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=&D"(left), "=&S"(savedStack)
        : [proc] "g"(proc), [argument] "g"(argument)
        : "eax", "ecx", "edx", "memory", "cc");
    (void)savedStack;
    return left;
}

void CheckCallingConvention(HMODULE module) {
    static const char kMissing[] = "no such file.bmp";
    const uint32_t path = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kMissing));
    const uint32_t arguments[kExportCount] = {0, path, path, path, GRAFIO_DOCVIEW_VERSION, GRAFIO_DOCVIEW_VERSION};
    for (int ordinal = 1; ordinal <= kExportCount; ++ordinal) {
        FARPROC proc = ByOrdinal(module, ordinal);
        Check(proc != nullptr && StackLeftAfterCall(proc, arguments[ordinal - 1]) == 0,
              std::string(kExportNames[ordinal - 1]) + " removes its own argument (stdcall)");
    }
}
#endif

// FreeLibrary leaves the library loaded: the module object and the address
// GETMODULEPTR handed out stay valid.
void CheckStaysLoaded(Library& library, const std::string& dllPath) {
    void* modulePointer = library.modulePtr(GRAFIO_DOCVIEW_VERSION);
    void* moduleObject = modulePointer == nullptr ? nullptr : *static_cast<void**>(modulePointer);
    ::FreeLibrary(library.module);
    const bool stillLoaded = ::GetModuleHandleA("GRAFIO.DLL") == library.module;
    HMODULE again = ::LoadLibraryA(dllPath.c_str());
    Check(stillLoaded && again == library.module && modulePointer != nullptr &&
              library.modulePtr(GRAFIO_DOCVIEW_VERSION) == modulePointer &&
              *static_cast<void**>(modulePointer) == moduleObject,
          "the library stays loaded after FreeLibrary, with the same module object");
    library.module = again;
}

// ---- Blocks -----------------------------------------------------------------

// A block a reader returned, checked to be an unlocked kernel32 global
// block and held locked through GlobalLock, to be read in place; Release
// (or the destructor) unlocks it and frees it with GlobalFree. problem()
// is empty while all is well.
class LockedBlock {
public:
    explicit LockedBlock(GRAFIO_HGLOBAL block) : handle_(block) {
        const UINT flags = ::GlobalFlags(block);
        if (flags == GMEM_INVALID_HANDLE) {
            problem_ = "the handle is not a global memory block";
            handle_ = nullptr;
            return;
        }
        if ((flags & GMEM_LOCKCOUNT) != 0) problem_ = "the block was returned locked";
        size_ = ::GlobalSize(block);
        bytes_ = static_cast<const uint8_t*>(::GlobalLock(block));
        if (bytes_ == nullptr || size_ == 0) {
            problem_ = "the block does not lock";
        } else if (::GlobalHandle(bytes_) != block) {
            problem_ = "the locked address does not lead back to the handle";
        }
    }
    ~LockedBlock() { Release(); }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    void Release() {
        if (handle_ == nullptr) return;
        if (bytes_ != nullptr) ::GlobalUnlock(handle_);
        if (::GlobalFree(handle_) != nullptr && problem_.empty()) problem_ = "GlobalFree refused the block";
        handle_ = nullptr;
        bytes_ = nullptr;
    }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return bytes_ != nullptr ? size_ : 0; }
    const std::string& problem() const { return problem_; }

private:
    GRAFIO_HGLOBAL handle_;
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    std::string problem_;
};

// A small block's bytes, copied out; the block is freed. Empty with
// `problem` set when something is wrong.
Bytes TakeBlock(GRAFIO_HGLOBAL block, std::string& problem) {
    LockedBlock locked(block);
    Bytes copy(locked.data(), locked.data() + locked.size());
    locked.Release();
    problem = locked.problem();
    if (!problem.empty()) copy.clear();
    return copy;
}

// ---- Images -----------------------------------------------------------------

enum class Format { Unknown, Gif, Pcx, Bmp };

const char* FormatName(Format format) {
    switch (format) {
        case Format::Gif: return "GIF";
        case Format::Pcx: return "PCX";
        case Format::Bmp: return "BMP";
        default: return "unknown";
    }
}

// As `grafio convert` decides: by the library's signatures, else by the
// extension.
Format DetectFormat(const Library& library, const std::string& path, const Bytes& head) {
    switch (library.detectFormat(head.data(), head.size())) {
        case GRAFIO_FORMAT_GIF: return Format::Gif;
        case GRAFIO_FORMAT_PCX: return Format::Pcx;
        case GRAFIO_FORMAT_BMP: return Format::Bmp;
        default: break;
    }
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('\\');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "gif") return Format::Gif;
    if (extension == "pcx") return Format::Pcx;
    if (extension == "bmp" || extension == "dib") return Format::Bmp;
    return Format::Unknown;
}

// The 14-byte file header `grafio convert` puts before a block: the file's
// size, and the bits where the one DIB view (tests/support/dib_view.h)
// finds them, or a BMP input's own offset where that lies within the file.
// A BMP body it cannot describe goes out as it came in; any other block it
// cannot describe is a fault. `fileBitsOffset` is a BMP input's bfOffBits.
bool BmpFileHeader(const LockedBlock& block, Format format, uint32_t fileBitsOffset, Bytes& header,
                   std::string& problem) {
    const bool isBmp = format == Format::Bmp;
    const uint32_t bmpBitsOffset = isBmp ? fileBitsOffset : 0;
    grafio::test::DibView view;
    const bool described = grafio::test::ViewDib(block.data(), block.size(), view, bmpBitsOffset).empty();
    if (!described && !isBmp) {
        problem = "the block is not a well-formed DIB";
        return false;
    }
    header.assign(kBmpFileHeaderSize, 0);
    header[0] = 'B';
    header[1] = 'M';
    PutLe32(&header[2], static_cast<uint32_t>(kBmpFileHeaderSize + block.size()));
    PutLe32(&header[10], grafio::test::BmpFileBitsOffset(described ? &view : nullptr, block.size(), bmpBitsOffset));
    return true;
}

// Writes the header and then the block, as it lies in memory.
bool WriteBmpFile(const std::string& path, const Bytes& header, const LockedBlock& block) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    for (size_t at = 0; ok && at < block.size();) {
        const size_t count = std::min<size_t>(block.size() - at, 1u << 24);
        ok = std::fwrite(block.data() + at, 1, count, file) == count;
        at += count;
    }
    return std::fclose(file) == 0 && ok;
}

struct Tally {
    int images[4] = {};  // per Format
    int read = 0;
    int refused = 0;
    int matched = 0;
};

// A block's size and 64-bit FNV-1a hash: enough to tell two blocks apart
// without holding both.
struct BlockDigest {
    size_t size = 0;
    uint64_t hash = 0;
    bool operator==(const BlockDigest& other) const { return size == other.size && hash == other.hash; }
};

BlockDigest Digest(const uint8_t* bytes, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return {size, hash};
}

void CheckImage(const Library& library, const std::string& imageDir, const std::string& relative,
                const std::string& outDir, const std::string& linuxDir, Tally& tally) {
    const std::string path = imageDir + "\\" + relative;
    Bytes contents;
    if (!ReadWholeFile(path, contents)) {
        Check(false, relative + ": cannot read the file");
        return;
    }
    const Format format = DetectFormat(library, relative, contents);
    if (format == Format::Unknown) return;
    ++tally.images[static_cast<int>(format)];

    GRAFIO_READER_PROC reader = format == Format::Gif   ? library.readGif
                                : format == Format::Pcx ? library.readPcx
                                                        : library.readBitmap;
    GRAFIO_HGLOBAL block = reader(path.c_str());
    const int reason = library.lastError();
    std::string problem;
    if (!NobodyHoldsOpen(path)) problem = "the reader left the file open";
    if (problem.empty() && (block == nullptr) != (reason != GRAFIO_OK)) problem = "the reason does not fit the result";

    const std::string outPath = outDir + "\\" + relative + ".bmp";
    const std::string linuxPath = linuxDir + "\\" + relative + ".bmp";
    bool wrote = false;
    bool sameAsLinux = true;
    BlockDigest fileDigest;
    if (block != nullptr) {
        LockedBlock locked(block);
        std::string blockProblem = locked.problem();
        const uint32_t fileBitsOffset = contents.size() >= kBmpFileHeaderSize ? grafio::test::DibLe32(&contents[10]) : 0;
        Bytes header;
        if (blockProblem.empty() && BmpFileHeader(locked, format, fileBitsOffset, header, blockProblem)) {
            MakeParentFolders(outPath);
            wrote = WriteBmpFile(outPath, header, locked);
            if (!wrote) blockProblem = "cannot write " + outPath;
            if (wrote && !linuxDir.empty()) sameAsLinux = FileHolds(linuxPath, header, locked.data(), locked.size());
        }
        fileDigest = Digest(locked.data(), locked.size());
        locked.Release();
        if (blockProblem.empty()) blockProblem = locked.problem();
        if (problem.empty()) problem = blockProblem;
        ++tally.read;
    } else {
        ++tally.refused;
    }

    // The same bytes from memory: the same block, or the same reason. Read
    // once the file's block is freed, so that two huge blocks are never held
    // at once; compared by size and digest.
    const int formatCode = format == Format::Gif   ? GRAFIO_FORMAT_GIF
                           : format == Format::Pcx ? GRAFIO_FORMAT_PCX
                                                   : GRAFIO_FORMAT_BMP;
    GRAFIO_HGLOBAL fromMemory = library.readMemory(formatCode, contents.data(), contents.size());
    const int memoryReason = library.lastError();
    if (fromMemory != nullptr) {
        LockedBlock memoryBlock(fromMemory);
        const BlockDigest memoryDigest = Digest(memoryBlock.data(), memoryBlock.size());
        memoryBlock.Release();
        if (problem.empty() && !memoryBlock.problem().empty()) problem = "from memory: " + memoryBlock.problem();
        if (problem.empty() && block != nullptr && !(memoryDigest == fileDigest)) problem = "the memory block differs";
    }
    if (problem.empty() && (fromMemory == nullptr) != (block == nullptr))
        problem = block == nullptr ? "refused from the file, read from memory" : "read from the file, refused from memory";
    if (problem.empty() && memoryReason != reason)
        problem = "reason " + std::to_string(reason) + " from the file, " + std::to_string(memoryReason) + " from memory";

    if (problem.empty() && !linuxDir.empty()) {
        const bool linuxWrote = ::GetFileAttributesA(linuxPath.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (linuxWrote != wrote)
            problem = wrote ? "read here, refused on Linux" : "refused here, read on Linux";
        else if (wrote && !sameAsLinux)
            problem = "the BMP file differs from the one written on Linux";
        else
            ++tally.matched;
    }
    Check(problem.empty(), relative + " (" + FormatName(format) + "): " + problem);
}

// ---- Long paths -------------------------------------------------------------

// A 2 x 2 BMP at 24 bits per pixel: file header, info header, two rows of
// two pixels padded to 8 bytes.
Bytes TinyBmp() {
    Bytes file = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header: size 70, bits at 54
                  40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,             // biSize 40, 2 x 2
                  1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,            // 1 plane, 24 bits, BI_RGB, 16 bytes
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no resolution, no table
                  0, 0, 255, 0, 255, 0, 0, 0,                      // bottom row: red, green, padding
                  255, 0, 0, 255, 255, 255, 0, 0};                 // top row: blue, white, padding
    return file;
}

// `folder` + a chain of subfolders + a file name, `length` characters in
// all, with `separator` between the parts. Creates the folders.
std::string PathOfLength(const std::string& folder, size_t length, char separator) {
    std::string path = folder;
    size_t part = 0;
    for (;;) {
        std::wstring kernelPath = L"\\\\?\\" + std::wstring(path.begin(), path.end());
        std::replace(kernelPath.begin(), kernelPath.end(), L'/', L'\\');
        ::CreateDirectoryW(kernelPath.c_str(), nullptr);
        if (path.size() + 60 >= length) break;
        path += separator + std::string(50, static_cast<char>('a' + part++ % 26));
    }
    const size_t shortest = path.size() + 6;  // separator, "f.bmp"
    const size_t nameLength = length > shortest ? length - path.size() - 1 : 5;
    return path + separator + std::string(nameLength - 4, 'f') + ".bmp";
}

bool WriteLongFile(const std::string& path, const Bytes& bytes) {
    std::wstring wide = L"\\\\?\\" + std::wstring(path.begin(), path.end());
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
                    wrote == bytes.size();
    return ::CloseHandle(file) && ok;
}

void CheckLongPaths(const Library& library, const std::string& scratchDir) {
    struct Case {
        size_t length;
        char separator;
    };
    // kernel32's OpenFile stops at 127 characters, CreateFileA at MAX_PATH.
    const Case cases[] = {{200, '\\'}, {MAX_PATH + 40, '\\'}, {MAX_PATH + 40, '/'}, {1000, '\\'}};
    const Bytes tiny = TinyBmp();
    const Bytes body(tiny.begin() + kBmpFileHeaderSize, tiny.end());
    int index = 0;
    for (const Case& test : cases) {
        const std::string folder = FullPath(scratchDir) + "\\long-path-" + std::to_string(index++);
        const std::string path = PathOfLength(folder, test.length, test.separator);
        std::string problem;
        if (!WriteLongFile(path, tiny)) {
            problem = "cannot write the file";
        } else {
            GRAFIO_HGLOBAL block = library.readBitmap(path.c_str());
            if (block == nullptr) {
                problem = "READBITMAPFILE refused it";
            } else if (TakeBlock(block, problem) != body && problem.empty()) {
                problem = "the block is not the file's body";
            }
        }
        Check(problem.empty(), "a BMP at a path of " + std::to_string(path.size()) + " characters with '" +
                                   std::string(1, test.separator) + "' reads: " + problem);
    }
}

void CheckMissingFile(const Library& library, const std::string& scratchDir) {
    const std::string missing = FullPath(scratchDir) + "\\no such file";
    bool eachSaysWhy = true;
    for (GRAFIO_READER_PROC reader : {library.readGif, library.readPcx, library.readBitmap})
        eachSaysWhy = eachSaysWhy && reader(missing.c_str()) == nullptr && library.lastError() == GRAFIO_ERROR_OPEN;
    Check(eachSaysWhy, "every reader returns 0 for a file that does not exist, with GRAFIO_ERROR_OPEN");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: grafio_win_host GRAFIO.DLL IMAGE_DIR OUT_DIR [LINUX_OUT_DIR]\n");
        return 2;
    }
    const std::string dllPath = argv[1];
    const std::string imageDir = argv[2];
    const std::string outDir = argv[3];
    const std::string linuxDir = argc == 5 ? argv[4] : "";
    const std::string imagesOut = outDir + "\\images";
    const std::string scratchDir = outDir + "\\scratch";
    for (const std::string& folder : {outDir, imagesOut, scratchDir}) ::CreateDirectoryA(folder.c_str(), nullptr);

    Library library;
    library.module = ::LoadLibraryA(dllPath.c_str());
    if (library.module == nullptr) {
        std::printf("FAILED: LoadLibrary(%s): error %lu\n0 passed, 1 failed\n", dllPath.c_str(), ::GetLastError());
        return 1;
    }
    library.wep = As<GRAFIO_WEP_PROC>(ByName(library.module, "WEP"));
    library.readGif = As<GRAFIO_READER_PROC>(ByName(library.module, "READGIFFILE"));
    library.readPcx = As<GRAFIO_READER_PROC>(ByName(library.module, "READPCXFILE"));
    library.readBitmap = As<GRAFIO_READER_PROC>(ByName(library.module, "READBITMAPFILE"));
    library.templateHead = As<GRAFIO_HOOK_PROC>(ByName(library.module, "GETDOCTEMPLATEHEAD"));
    library.modulePtr = As<GRAFIO_HOOK_PROC>(ByName(library.module, "GETMODULEPTR"));
    library.readMemory = As<decltype(library.readMemory)>(ByName(library.module, "grafio_read_memory"));
    library.detectFormat = As<decltype(library.detectFormat)>(ByName(library.module, "grafio_detect_format"));
    library.lastError = As<decltype(library.lastError)>(ByName(library.module, "grafio_last_error"));
    CheckExportTable(library.module);
    if (!library.wep || !library.readGif || !library.readPcx || !library.readBitmap || !library.templateHead ||
        !library.modulePtr || !library.readMemory || !library.detectFormat || !library.lastError) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    CheckHooks(library);
#if defined(__i386__)
    CheckCallingConvention(library.module);
#endif
    CheckStaysLoaded(library, dllPath);
    CheckMissingFile(library, scratchDir);
    CheckLongPaths(library, scratchDir);

    std::vector<std::string> files;
    ListFiles(imageDir, "", files);
    std::sort(files.begin(), files.end());
    Check(!files.empty(), "there are images under " + imageDir);
    Tally tally;
    for (const std::string& relative : files) CheckImage(library, imageDir, relative, imagesOut, linuxDir, tally);

    std::printf("images: %d GIF, %d PCX, %d BMP; %d read, %d refused", tally.images[1], tally.images[2],
                tally.images[3], tally.read, tally.refused);
    if (!linuxDir.empty()) std::printf("; %d the same as on Linux", tally.matched);
    std::printf("\n%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
