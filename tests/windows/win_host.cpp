// A Windows host of GRAFIO.DLL. It loads the DLL with LoadLibrary and checks
// its face: every export found by ordinal and by name, nothing else
// exported, the hooks' answers, the calling convention, that the library
// stays loaded, and that paths longer than kernel32's OpenFile takes work.
// Then it reads every image under a folder with the reader for its format,
// and again from memory with grafio_read_memory (the same block or the same
// reason), locks the block with kernel32's GlobalLock, writes it out as a
// BMP file and frees it with kernel32's GlobalFree. Given the folder of the
// BMP files `grafio convert` wrote on Linux for the same inputs, it compares
// each file byte for byte; an input refused on both sides counts as a match.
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

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFileHeaderSize = 14;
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

bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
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

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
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

// Takes the block a reader returned: checks that it is an unlocked kernel32
// global block, copies it out through GlobalLock and frees it with
// GlobalFree. Empty with `problem` set when something is wrong.
Bytes TakeBlock(GRAFIO_HGLOBAL block, std::string& problem) {
    Bytes copy;
    const UINT flags = ::GlobalFlags(block);
    if (flags == GMEM_INVALID_HANDLE) {
        problem = "the handle is not a global memory block";
        return copy;
    }
    if ((flags & GMEM_LOCKCOUNT) != 0) problem = "the block was returned locked";
    const SIZE_T size = ::GlobalSize(block);
    const auto* bytes = static_cast<const uint8_t*>(::GlobalLock(block));
    if (bytes == nullptr || size == 0) {
        problem = "the block does not lock";
    } else {
        if (::GlobalHandle(bytes) != block) problem = "the locked address does not lead back to the handle";
        copy.assign(bytes, bytes + size);
        ::GlobalUnlock(block);
    }
    if (::GlobalFree(block) != nullptr) problem = "GlobalFree refused the block";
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

// Where the bits start in a block, found the way `grafio convert` finds
// them: after the header, the bit-field masks of a 40-byte header and the
// colour table (2^bitCount entries up to 8 bits unless biClrUsed says
// otherwise; 3-byte entries after a 12-byte core header, no more than fit
// before a BMP file's own bit offset), or at a BMP file's own offset where
// that leaves a gap. False when the block cannot be described: its header
// is unknown or the table or rows do not fit in it.
struct BitsPlace {
    uint32_t headerSize = 0;
    uint64_t pixelOffset = 0;
};

bool FindBits(const Bytes& block, bool isBmp, uint32_t fileBitsOffset, BitsPlace& place) {
    if (block.size() < 4) return false;
    const uint32_t headerSize = Le32(block.data());
    int64_t width;
    int64_t height;
    uint32_t bitCount;
    uint32_t compression = 0;
    uint32_t entries;
    uint32_t entrySize = 4;
    uint32_t maskBytes = 0;
    if (headerSize == 12) {
        if (block.size() < 12) return false;
        width = Le16(&block[4]);
        height = Le16(&block[6]);
        bitCount = Le16(&block[10]);
        entrySize = 3;
        entries = bitCount <= 8 ? 1u << bitCount : 0;
    } else if ((headerSize >= 16 && headerSize <= 64) || headerSize == 108 || headerSize == 124) {
        if (block.size() < headerSize) return false;
        uint8_t fields[40] = {};  // a short OS/2 header leaves the rest 0
        std::memcpy(fields, block.data(), std::min<uint32_t>(headerSize, sizeof fields));
        width = static_cast<int32_t>(Le32(&fields[4]));
        const int32_t signedHeight = static_cast<int32_t>(Le32(&fields[8]));
        height = signedHeight < 0 ? -static_cast<int64_t>(signedHeight) : signedHeight;
        bitCount = Le16(&fields[14]);
        compression = Le32(&fields[16]);
        const uint32_t used = Le32(&fields[32]);
        entries = used != 0 ? used : (bitCount <= 8 ? 1u << bitCount : 0);
        if (headerSize == 40 && compression == 3) maskBytes = 12;
        if (headerSize == 40 && compression == 6) maskBytes = 16;
    } else {
        return false;
    }
    if (width <= 0 || height < 0) return false;
    if (headerSize == 12 && isBmp && fileBitsOffset >= kFileHeaderSize + 12) {
        const uint64_t room = (fileBitsOffset - kFileHeaderSize - 12) / entrySize;
        if (room < entries) entries = static_cast<uint32_t>(room);
    }
    const uint64_t tableEnd = headerSize + maskBytes + static_cast<uint64_t>(entries) * entrySize;
    if (tableEnd > block.size()) return false;
    uint64_t pixelOffset = tableEnd;
    if (isBmp && fileBitsOffset >= kFileHeaderSize + tableEnd && fileBitsOffset - kFileHeaderSize <= block.size())
        pixelOffset = fileBitsOffset - kFileHeaderSize;
    const bool plainDepth =
        bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
    if (compression == 0 && plainDepth) {
        const uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
        if (pixelOffset + stride * static_cast<uint64_t>(height) > block.size()) return false;
    }
    place.headerSize = headerSize;
    place.pixelOffset = pixelOffset;
    return true;
}

// The BMP file for a block: a 14-byte file header, then the block unchanged.
// A BMP input keeps its own bit offset when it lies between its header's
// end and the file's end.
Bytes BmpFile(const Bytes& block, Format format, uint32_t fileBitsOffset, std::string& problem) {
    const bool isBmp = format == Format::Bmp;
    BitsPlace place;
    if (!FindBits(block, isBmp, fileBitsOffset, place)) {
        if (!isBmp) {
            problem = "the block is not a well-formed DIB";
            return {};
        }
        place = BitsPlace{};  // a BMP body goes out as it came in
    }
    const uint64_t fileSize = kFileHeaderSize + block.size();
    uint32_t bitsOffset = static_cast<uint32_t>(kFileHeaderSize + place.pixelOffset);
    if (isBmp && fileBitsOffset >= kFileHeaderSize + place.headerSize && fileBitsOffset <= fileSize)
        bitsOffset = fileBitsOffset;
    Bytes file(kFileHeaderSize, 0);
    file[0] = 'B';
    file[1] = 'M';
    PutLe32(&file[2], static_cast<uint32_t>(fileSize));
    PutLe32(&file[10], bitsOffset);
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

struct Tally {
    int images[4] = {};  // per Format
    int read = 0;
    int refused = 0;
    int matched = 0;
};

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

    // The same bytes from memory: the same block, or the same reason.
    const int formatCode = format == Format::Gif ? GRAFIO_FORMAT_GIF
                           : format == Format::Pcx ? GRAFIO_FORMAT_PCX
                                                  : GRAFIO_FORMAT_BMP;
    GRAFIO_HGLOBAL fromMemory = library.readMemory(formatCode, contents.data(), contents.size());
    const int memoryReason = library.lastError();
    Bytes memoryBytes;
    if (fromMemory != nullptr) {
        std::string memoryProblem;
        memoryBytes = TakeBlock(fromMemory, memoryProblem);
        if (problem.empty() && !memoryProblem.empty()) problem = "from memory: " + memoryProblem;
    }
    if (problem.empty() && (fromMemory == nullptr) != (block == nullptr))
        problem = block == nullptr ? "refused from the file, read from memory" : "read from the file, refused from memory";
    if (problem.empty() && memoryReason != reason)
        problem = "reason " + std::to_string(reason) + " from the file, " + std::to_string(memoryReason) + " from memory";

    const std::string outPath = outDir + "\\" + relative + ".bmp";
    bool wrote = false;
    Bytes written;
    if (block != nullptr) {
        std::string blockProblem;
        const Bytes bytes = TakeBlock(block, blockProblem);
        if (problem.empty() && blockProblem.empty() && bytes != memoryBytes) problem = "the memory block differs";
        const uint32_t fileBitsOffset = contents.size() >= kFileHeaderSize ? Le32(&contents[10]) : 0;
        if (blockProblem.empty()) written = BmpFile(bytes, format, fileBitsOffset, blockProblem);
        if (blockProblem.empty()) {
            MakeParentFolders(outPath);
            wrote = WriteWholeFile(outPath, written);
            if (!wrote) blockProblem = "cannot write " + outPath;
        }
        if (problem.empty()) problem = blockProblem;
        ++tally.read;
    } else {
        ++tally.refused;
    }

    if (problem.empty() && !linuxDir.empty()) {
        Bytes expected;
        const bool linuxWrote = ReadWholeFile(linuxDir + "\\" + relative + ".bmp", expected);
        if (linuxWrote != wrote)
            problem = wrote ? "read here, refused on Linux" : "refused here, read on Linux";
        else if (wrote && expected != written)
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
    const Bytes body(tiny.begin() + kFileHeaderSize, tiny.end());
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
