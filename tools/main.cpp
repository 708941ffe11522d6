// brisolent: pictures, raw frames or a video in, one GIF out, through the
// library's public interface alone.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "brisolent.h"
#include "frame_list.h"
#include "options.h"
#include "run.h"

namespace brisolent::tool {

namespace {

int Usage(const std::string& why) {
    std::fprintf(stderr, "brisolent: %s\nTry 'brisolent --help'.\n", why.c_str());
    return 2;
}

int Run(const ToolOptions& o) {
    const bool toStandardOutput = o.output == "-";
    if (toStandardOutput && isatty(STDOUT_FILENO) == 1) {
        return Usage("-o - writes the GIF to standard output, which is a terminal here: redirect it "
                     "(> out.gif, | program) or give -o FILE");
    }
    if (toStandardOutput && o.records) {
        return Usage("-o - cannot be used with --interlace, --transparent, --disposal, --user-input, "
                     "--global-palette or --local-palette; give -o FILE");
    }
    if (!toStandardOutput) {
        if (std::string why = CheckOutput(o.output); !why.empty()) return Fail(nullptr, o.output, why);
    }
    std::vector<std::string> files;
    if (!o.raw) {
        if (std::string why = ExpandFrames(o.frames, &files); !why.empty()) return Fail(nullptr, "", why);
    }
    WarnAboutDelay(o);
    if (o.raw) return o.records ? RunRawWithRecords(o) : RunRaw(o);
    // A file that is not a picture is read as a video when it is the only input.
    if (files.size() == 1 && IsVideoCandidate(files[0])) {
        if (o.records) {
            return Usage("--interlace, --transparent, --disposal, --user-input, --global-palette and "
                         "--local-palette set the records of pictures and raw frames, not of a video");
        }
        return RunVideo(o, files[0]);
    }
    if (o.start > 0 || o.duration > 0) return Usage("--start and --duration cut a video; the input is pictures");
    return o.records ? RunFilesWithRecords(o, files) : RunFiles(o, files);
}

}  // namespace

}  // namespace brisolent::tool

int main(int argc, char** argv) {
    using namespace brisolent::tool;
    ToolOptions options;
    std::string error = ParseOptions(argc, argv, &options);
    if (!error.empty()) return Usage(error);
    if (options.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("brisolent %d.%d.%d\n", BRISOLENT_VERSION_MAJOR, BRISOLENT_VERSION_MINOR,
                    BRISOLENT_VERSION_PATCH);
        return 0;
    }
    try {
        return Run(options);
    } catch (const std::bad_alloc&) {
        // The GIF, if one was begun, was abandoned on the way out.
        std::fprintf(stderr, "brisolent: out of memory\n");
        return 1;
    }
}
