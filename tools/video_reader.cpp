// VideoReader through the video module, loaded on the first Open: the
// module's libraries cost their loading time to video runs alone.
#include "video_reader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "video_source.h"

namespace brisolent::tool {

bool VideoSupported() {
#ifdef BRISOLENT_VIDEO_MODULE_DIR
    return true;
#else
    return false;
#endif
}

namespace {

#ifdef BRISOLENT_VIDEO_MODULE_DIR
// The directory of the running program, with its trailing slash.
std::string ProgramDirectory() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

struct Module {
    VideoSourceFactory factory = nullptr;
    std::string error;  // what video input needs, when there is no factory
};

// Looked for beside the program (a build tree), then where an installation
// puts it relative to the program. Loaded once and kept for the process.
const Module& LoadModule() {
    static Module module;
    static std::once_flag once;
    std::call_once(once, [] {
        // Never a relative name: that would load whatever the working
        // directory holds.
        const std::string directory = ProgramDirectory();
        if (directory.empty()) {
            module.error = "the module " BRISOLENT_VIDEO_MODULE_FILE " (the program's own place is unknown)";
            return;
        }
        const std::string installed = directory + BRISOLENT_VIDEO_MODULE_DIR "/";
        for (const std::string& candidate :
             {directory + BRISOLENT_VIDEO_MODULE_FILE, installed + BRISOLENT_VIDEO_MODULE_FILE}) {
            if (access(candidate.c_str(), F_OK) != 0) continue;
            void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* why = dlerror();
                module.error = "the module " BRISOLENT_VIDEO_MODULE_FILE " with FFmpeg's libraries: " +
                               (why != nullptr ? std::string(why) : candidate + " does not load");
                return;
            }
            void* symbol = dlsym(handle, BRISOLENT_VIDEO_FACTORY);
            if (symbol == nullptr) {
                module.error = "the module " BRISOLENT_VIDEO_MODULE_FILE ", and " + candidate + " is not it";
                dlclose(handle);
                return;
            }
            module.factory = reinterpret_cast<VideoSourceFactory>(symbol);
            return;
        }
        module.error = "the module " BRISOLENT_VIDEO_MODULE_FILE ", found neither beside the program nor in " +
                       installed;
    });
    return module;
}
#endif

}  // namespace

struct VideoReader::State {
    std::unique_ptr<VideoSource> source;
};

VideoReader::VideoReader() : state_(new State) {}
VideoReader::~VideoReader() = default;

std::string VideoReader::Open(const std::string& path, std::uint64_t maxPixels) {
#ifdef BRISOLENT_VIDEO_MODULE_DIR
    const Module& module = LoadModule();
    if (module.factory == nullptr) return "not a BMP, PNG or JPEG picture, and video input needs " + module.error;
    state_->source.reset(module.factory(kVideoSourceVersion));
    if (state_->source == nullptr) {
        return "not a BMP, PNG or JPEG picture, and the video module " BRISOLENT_VIDEO_MODULE_FILE
               " found is not this program's";
    }
    return state_->source->Open(path, maxPixels);
#else
    (void)path;
    (void)maxPixels;
    return "not a BMP, PNG or JPEG picture (this build reads no video)";
#endif
}

// The rest are called only after Open succeeded.
std::uint32_t VideoReader::width() const { return state_->source->width(); }
std::uint32_t VideoReader::height() const { return state_->source->height(); }
double VideoReader::frameRate() const { return state_->source->frameRate(); }
double VideoReader::duration() const { return state_->source->duration(); }
std::string VideoReader::Seek(double seconds) { return state_->source->Seek(seconds); }
bool VideoReader::Next(double* seconds, std::string* error) { return state_->source->Next(seconds, error); }
void VideoReader::Keep() { state_->source->Keep(); }
bool VideoReader::Picture(Dib* frame, const Color* background, std::string* error) {
    return state_->source->Picture(frame, background, error);
}

}  // namespace brisolent::tool
