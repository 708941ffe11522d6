/*
 * Turns frame arguments into file paths. Directories are listed with readdir, nonexistent paths
 * holding glob characters are expanded with glob, and anything else passes through unchecked. Only
 * the files that one argument contributes are sorted with NaturalLess, so the arguments themselves
 * keep the order given. The first argument that yields nothing stops expansion with a message, and
 * the files already appended stay in the list.
 */
#include "frame_list.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace brisolent::tool {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the text after the last dot without regard to case, so "shot.PNG" and "a.tar.jpg" pass
// and a name with no dot does not.
bool HasPictureExtension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "bmp" || extension == "dib" || extension == "png" || extension == "jpg" ||
           extension == "jpeg";
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void SortNaturally(std::vector<std::string>::iterator first, std::vector<std::string>::iterator last) {
    std::sort(first, last, NaturalLess);
}

}  // namespace

// Worked example: "frame2" against "frame10" matches "frame", then compares the digit runs "2" and
// "10" by length, so it returns true. "f007" and "f7" tie as numbers and reach the last line,
// where '0' < '7' puts "f007" first.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Leading zeros are skipped, so "007" and "7" compare equal here, and an all-zero run
            // becomes empty.
            std::size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            // Without leading zeros the longer run is the larger number.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int order = a.compare(si, ei - si, b, sj, ej - sj);
            if (order != 0) return order < 0;
            i = ei;
            j = ej;
            continue;
        }
        // Compared as unsigned bytes, so characters above 127 sort after ASCII.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // A string that is a prefix of the other comes first, so "frame" sorts before "frame1".
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Equal apart from leading zeros: keep a total order.
    return a < b;
}

std::string ExpandFrames(const std::vector<std::string>& arguments, std::vector<std::string>* files) {
    for (const std::string& argument : arguments) {
        std::size_t first = files->size();
        struct stat info;
        bool exists = stat(argument.c_str(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) {
            DIR* dir = opendir(argument.c_str());
            if (dir == nullptr) return argument + ": cannot list the directory";
            std::string prefix = argument.back() == '/' ? argument : argument + "/";
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                // Names starting with a dot, including "." and "..", are skipped, as are
                // subdirectories named like pictures.
                if (name[0] != '.' && HasPictureExtension(name) && !IsDirectory(prefix + name)) {
                    files->push_back(prefix + name);
                }
            }
            closedir(dir);
            if (files->size() == first) return argument + ": the directory holds no .bmp, .png or .jpg files";
            SortNaturally(files->begin() + static_cast<std::ptrdiff_t>(first), files->end());
        } else if (!exists && argument.find_first_of("*?[") != std::string::npos) {
            // Only a path that does not exist is treated as a pattern, so an existing file named
            // "a[1].png" is taken as a file.
            glob_t matches{};
            // GLOB_MARK appends '/' to directories so the loop drops them. On any nonzero status,
            // no match included, nothing is added and the no-match message is returned.
            int status = glob(argument.c_str(), GLOB_MARK, nullptr, &matches);
            for (std::size_t k = 0; status == 0 && k < matches.gl_pathc; ++k) {
                std::string path = matches.gl_pathv[k];
                if (path.back() != '/') files->push_back(path);
            }
            globfree(&matches);
            if (files->size() == first) return argument + ": no files match the pattern";
            SortNaturally(files->begin() + static_cast<std::ptrdiff_t>(first), files->end());
        } else {
            files->push_back(argument);
        }
    }
    return {};
}

}  // namespace brisolent::tool
