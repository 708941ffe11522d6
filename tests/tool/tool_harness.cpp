/*
 * Builds test pictures and files in memory and runs the built tool as a child process whose
 * standard streams are scratch files. MakePicture makes a pseudo-random indexed picture over the
 * RGB cube's corners. MakeBmp writes that picture byte by byte, run-length rows included, while
 * MakePng and MakeJpeg hand it to libspng and libjpeg-turbo. RunTool forks, points the child's
 * standard input, output and error at files, runs the tool and reads the files back once it exits.
 * FrameColors, LoopCount, ShownOverTime, ShownAt and ColorsNear read the results.
 */
#include "tool/tool_harness.h"

#include <fcntl.h>
#include <spng.h>
#include <turbojpeg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "support/scratch.h"

namespace brisolent::testing {

namespace {

// Little-endian, low byte first, as BMP fields are stored; bits above 16 are dropped.
void Put16(std::vector<std::uint8_t>* out, unsigned value) {
    out->push_back(static_cast<std::uint8_t>(value));
    out->push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>* out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::string ReadText(const std::string& path) {
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A component of 0 to 255 in a field of `mask`, rounded.
std::uint32_t Pack(unsigned value, std::uint32_t mask) {
    // A zero mask leaves the field out; it also keeps the bit search below from running forever.
    if (mask == 0) return 0;
    unsigned shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    // top is the field's largest value: 255 into 0x03E0 gives shift 5, top 31 and (255 × 31 + 127)
    // / 255 = 31, and 128 gives 16.
    std::uint64_t top = mask >> shift;
    return static_cast<std::uint32_t>((value * top + 127) / 255) << shift;
}

// Run-length codes for one stored row, the way common writers make them:
// encoded runs for repeats, literal runs for the rest.
void EncodeRleRow(const std::vector<std::uint8_t>& row, bool four, std::vector<std::uint8_t>* out) {
    // row holds one palette index a pixel; with `four` (RLE4) the indices are nibbles, two to a
    // byte.
    std::size_t x = 0;
    while (x < row.size()) {
        std::size_t run = 1;
        while (x + run < row.size() && row[x + run] == row[x] && run < 255) ++run;
        // An encoded run is used when a pixel repeats or fewer than three remain, since counts 0,
        // 1 and 2 after a zero byte are escapes and a literal run needs three pixels.
        if (run >= 2 || row.size() - x < 3) {
            // In RLE4 a lone pixel followed by another is coded as a run of two with alternating
            // nibbles, so 3 then 5 becomes 2, 0x35.
            if (run < 2 && four && x + 1 < row.size()) {
                // Two different pixels as one encoded run of alternating nibbles.
                out->push_back(2);
                out->push_back(static_cast<std::uint8_t>(row[x] << 4 | row[x + 1]));
                x += 2;
                continue;
            }
            out->push_back(static_cast<std::uint8_t>(run));
            // RLE4 repeats the index in both nibbles so every pixel of the run gets it.
            out->push_back(four ? static_cast<std::uint8_t>(row[x] << 4 | row[x]) : row[x]);
            x += run;
            continue;
        }
        std::size_t literal = 1;
        // The literal grows until the next two pixels repeat, leaving them to an encoded run, or
        // until it holds 254 pixels.
        while (x + literal < row.size() && literal < 254 &&
               !(x + literal + 1 < row.size() && row[x + literal] == row[x + literal + 1])) {
            ++literal;
        }
        // Raised to the three-pixel minimum; at least three pixels remain here, since the branch
        // above took shorter tails.
        if (literal < 3) literal = 3;
        out->push_back(0);
        out->push_back(static_cast<std::uint8_t>(literal));
        // RLE4 packs two pixels a byte, high nibble first, an odd last pixel leaving the low
        // nibble 0.
        std::size_t bytes = four ? (literal + 1) / 2 : literal;
        for (std::size_t i = 0; i < bytes; ++i) {
            if (!four) {
                out->push_back(row[x + i]);
            } else {
                std::uint8_t high = row[x + 2 * i], low = 2 * i + 1 < literal ? row[x + 2 * i + 1] : 0;
                out->push_back(static_cast<std::uint8_t>(high << 4 | low));
            }
        }
        // Literal data is padded to an even number of bytes.
        if (bytes & 1) out->push_back(0);
        x += literal;
    }
}

}  // namespace

// exitCode stays at -1 when fork or waitpid fails; errors and output are read back either way.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::vector<std::uint8_t>& input) {
    ScratchDir io;
    std::string in = io.File("stdin"), out = io.File("stdout"), err = io.File("stderr");
    WriteFileBytes(in, input);
    // The tool's path is fixed at build; execv does not search PATH, so it must name the file.
    std::vector<std::string> all = {BRISOLENT_TOOL_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, which stays unchanged until execv has run.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    ToolRun run;
    pid_t child = fork();
    if (child == 0) {
        int fdIn = open(in.c_str(), O_RDONLY), fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exits 127 without running the tool when a stream file cannot be opened.
        if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(127);
        // Standard input, output and error become the scratch files before the tool starts.
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails.
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        // A death by signal reads as 128 plus the signal number, as shells report it.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read after the child has exited, so the files are complete, and before `io` is removed on
    // return.
    run.errors = ReadText(err);
    run.output = ReadText(out);
    return run;
}

std::vector<Rgb> Picture::Colors() const {
    std::vector<Rgb> colors;
    for (std::uint8_t index : indices) colors.push_back(palette[index]);
    return colors;
}

Picture MakePicture(int width, int height, int colors, unsigned seed) {
    static const Rgb kCorners[8] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                    {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
    Picture p;
    p.width = width;
    p.height = height;
    // Palette entry i is corner (i + seed) mod 8, so more than eight colours repeat corners.
    for (int i = 0; i < colors; ++i) p.palette.push_back(kCorners[(i + seed) % 8]);
    std::uint32_t state = 12345u + seed * 7919u;
    for (int i = 0; i < width * height; ++i) {
        // A linear congruential generator seeded from `seed`; bits 16 and up pick each index, so
        // equal arguments give equal pictures.
        state = state * 1103515245u + 12345u;
        p.indices.push_back(static_cast<std::uint8_t>((state >> 16) % static_cast<unsigned>(colors)));
    }
    return p;
}

std::vector<std::uint8_t> MakeBmp(const Picture& picture, const BmpLayout& layout) {
    // Eight bits or fewer means indices into a table of 2^bitCount entries; the 12-byte core
    // header stores entries in 3 bytes, others in 4.
    const bool indexed = layout.bitCount <= 8;
    const bool core = layout.headerSize == 12;
    const unsigned entryBytes = core ? 3 : 4;
    const std::uint32_t tableEntries = indexed ? 1u << layout.bitCount : 0;
    // Masks follow the header only for BI_BITFIELDS with a 40-byte header; larger headers carry
    // them inside.
    const std::uint32_t maskBytes = layout.compression == 3 && layout.headerSize == 40 ? 12 : 0;
    // An 8-bit picture with a 40-byte header starts its pixels at 14 + 40 + 256 × 4 = 1078.
    const std::uint32_t pixelOffset = 14 + layout.headerSize + maskBytes + tableEntries * entryBytes;
    const int w = picture.width, h = picture.height;

    std::vector<std::uint8_t> pixels;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits take (120 + 31) / 32 × 4 = 16 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(w) * layout.bitCount + 31) / 32) * 4;
    for (int r = 0; r < h; ++r) {
        int y = layout.topDown ? r : h - 1 - r;
        if (layout.compression == 1 || layout.compression == 2) {
            std::vector<std::uint8_t> row(picture.indices.begin() + y * w, picture.indices.begin() + (y + 1) * w);
            EncodeRleRow(row, layout.compression == 2, &pixels);
            // Each RLE row ends with the escape 0, 0, the last with 0, 1 for end of bitmap.
            pixels.insert(pixels.end(), {0, static_cast<std::uint8_t>(r + 1 == h ? 1 : 0)});
            continue;
        }
        std::vector<std::uint8_t> row(stride, 0);
        for (int x = 0; x < w; ++x) {
            std::uint8_t index = picture.indices[static_cast<std::size_t>(y * w + x)];
            Rgb c = picture.palette[index];
            if (indexed) {
                std::size_t bit = static_cast<std::size_t>(x) * layout.bitCount;
                // The leftmost pixel sits in the high bits: at 4 bits, x = 1 has bit 4 and shift 8
                // − 4 − 4 = 0, the low nibble.
                row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - layout.bitCount - bit % 8));
            } else if (layout.bitCount == 24 || (layout.bitCount == 32 && layout.compression == 0)) {
                std::uint8_t* p = &row[static_cast<std::size_t>(x) * layout.bitCount / 8];
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
            } else {
                const bool fields = layout.compression == 3;
                // Without BI_BITFIELDS this is 16-bit 5-5-5; with it the layout's masks apply.
                std::uint32_t red = fields ? layout.masks[0] : 0x7C00, green = fields ? layout.masks[1] : 0x03E0,
                              blue = fields ? layout.masks[2] : 0x001F;
                std::uint32_t v = Pack(c.red, red) | Pack(c.green, green) | Pack(c.blue, blue) |
                                  (!fields                ? 0
                                   : layout.alpha.empty() ? layout.masks[3]
                                                          : Pack(layout.alpha[static_cast<std::size_t>(y * w + x)],
                                                                 layout.masks[3]));
                for (unsigned b = 0; b < layout.bitCount / 8; ++b) {
                    row[x * layout.bitCount / 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }

    // File header: signature, file size, two reserved zero fields, then the pixel offset.
    std::vector<std::uint8_t> out = {'B', 'M'};
    Put32(&out, static_cast<std::uint32_t>(pixelOffset + pixels.size()));
    Put32(&out, 0);
    Put32(&out, pixelOffset);
    Put32(&out, layout.headerSize);
    if (core) {
        Put16(&out, static_cast<unsigned>(w));
        Put16(&out, static_cast<unsigned>(h));
        Put16(&out, 1);
        Put16(&out, layout.bitCount);
    } else {
        Put32(&out, static_cast<std::uint32_t>(w));
        Put32(&out, static_cast<std::uint32_t>(layout.topDown ? -h : h));
        Put16(&out, 1);
        Put16(&out, layout.bitCount);
        Put32(&out, layout.compression);
        Put32(&out, static_cast<std::uint32_t>(pixels.size()));
        // 2835 pixels a metre is 72 dots an inch; the zeros after are colours used and colours
        // important.
        Put32(&out, 2835);
        Put32(&out, 2835);
        Put32(&out, 0);
        Put32(&out, 0);
        // Headers beyond 40 bytes hold the four masks straight after the 40-byte fields, then
        // zeros up to the header size.
        if (layout.headerSize > 40) {
            for (std::uint32_t m : layout.masks) Put32(&out, m);
            out.resize(14 + layout.headerSize, 0);
        } else if (maskBytes != 0) {
            for (int i = 0; i < 3; ++i) Put32(&out, layout.masks[i]);
        }
    }
    for (std::uint32_t i = 0; i < tableEntries; ++i) {
        // Table entries past the palette are black; each is blue, green, red, plus a zero byte
        // outside core headers.
        Rgb c = i < picture.palette.size() ? picture.palette[i] : Rgb{0, 0, 0};
        out.insert(out.end(), {c.blue, c.green, c.red});
        if (!core) out.push_back(0);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<std::uint8_t> MakePng(const Picture& picture, int colorType, int bitDepth,
                                  const std::vector<std::uint8_t>& alpha, bool interlaced) {
    const int w = picture.width, h = picture.height;
    // Samples a pixel by colour type: 0 grey and 3 palette one, 4 grey with alpha two, 2 RGB
    // three, 6 RGBA four.
    const int channels = colorType == 0 || colorType == 3 ? 1 : colorType == 4 ? 2 : colorType == 2 ? 3 : 4;
    const std::uint32_t top = (1u << bitDepth) - 1;
    std::vector<std::uint8_t> image;
    for (int y = 0; y < h; ++y) {
        std::vector<std::uint32_t> samples;
        for (int x = 0; x < w; ++x) {
            std::size_t i = static_cast<std::size_t>(y * w + x);
            Rgb c = picture.At(x, y);
            const bool pixelAlpha = colorType == 4 || colorType == 6;
            std::uint32_t a = pixelAlpha && !alpha.empty() ? alpha[i] : 255;
            // Scales 0 to 255 to the bit depth, rounded: at 4 bits 255 gives 15 and 128 gives 8.
            auto scale = [&](unsigned v) { return (v * top + 127) / 255; };
            // Palette pictures store the index itself, and grey types store the red channel.
            if (colorType == 3) samples.push_back(picture.indices[i]);
            if (colorType == 0 || colorType == 4) samples.push_back(scale(c.red));
            if (colorType == 2 || colorType == 6) {
                samples.insert(samples.end(), {scale(c.red), scale(c.green), scale(c.blue)});
            }
            if (colorType == 4 || colorType == 6) samples.push_back(scale(a));
        }
        // Rows round up to whole bytes; smaller samples fill each byte from the high bits, 16-bit
        // ones go high byte first.
        std::vector<std::uint8_t> row((static_cast<std::size_t>(w) * channels * bitDepth + 7) / 8, 0);
        for (std::size_t s = 0; s < samples.size(); ++s) {
            if (bitDepth == 16) {
                row[2 * s] = static_cast<std::uint8_t>(samples[s] >> 8);
                row[2 * s + 1] = static_cast<std::uint8_t>(samples[s]);
            } else {
                std::size_t bit = s * static_cast<std::size_t>(bitDepth);
                row[bit / 8] |= static_cast<std::uint8_t>(samples[s] << (8 - bitDepth - bit % 8));
            }
        }
        image.insert(image.end(), row.begin(), row.end());
    }

    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), static_cast<std::uint8_t>(bitDepth),
                   static_cast<std::uint8_t>(colorType), 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)};
    spng_set_ihdr(ctx, &ihdr);
    if (colorType == 3) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(picture.palette.size());
        for (std::size_t i = 0; i < picture.palette.size(); ++i) {
            plte.entries[i] = {picture.palette[i].red, picture.palette[i].green, picture.palette[i].blue, 255};
        }
        spng_set_plte(ctx, &plte);
        // Alpha for a palette picture becomes tRNS, one entry per byte given.
        if (!alpha.empty()) {
            spng_trns trns{};
            trns.n_type3_entries = static_cast<std::uint32_t>(alpha.size());
            std::memcpy(trns.type3_alpha, alpha.data(), alpha.size());
            spng_set_trns(ctx, &trns);
        }
    }
    std::vector<std::uint8_t> png;
    if (spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t length = 0;
        int error = 0;
        void* buffer = spng_get_png_buffer(ctx, &length, &error);
        if (buffer != nullptr) {
            png.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
            std::free(buffer);
        }
    }
    spng_ctx_free(ctx);
    return png;
}

std::vector<std::uint8_t> MakeJpeg(const Picture& picture, bool grey, bool progressive) {
    std::vector<std::uint8_t> pixels;
    for (Rgb c : picture.Colors()) {
        if (grey) {
            pixels.push_back(c.red);
        } else {
            pixels.insert(pixels.end(), {c.red, c.green, c.blue});
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> jpeg;
    // Pitch 0 means tightly packed rows; quality 90, with 4:2:0 subsampling for colour; any
    // failure leaves the result empty.
    if (tjCompress2(handle, pixels.data(), picture.width, 0, picture.height, grey ? TJPF_GRAY : TJPF_RGB, &buffer,
                    &size, grey ? TJSAMP_GRAY : TJSAMP_420, 90, progressive ? TJFLAG_PROGRESSIVE : 0) == 0) {
        jpeg.assign(buffer, buffer + size);
    }
    tjFree(buffer);
    tjDestroy(handle);
    return jpeg;
}

std::vector<Rgb> DecodeJpeg(const std::vector<std::uint8_t>& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::vector<Rgb> colors;
    // The header gives the size of the RGB buffer; grey files are decoded to RGB too, and any
    // failure returns an empty list.
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0) {
            for (std::size_t i = 0; i < rgb.size(); i += 3) colors.push_back(Rgb{rgb[i], rgb[i + 1], rgb[i + 2]});
        }
    }
    tjDestroy(handle);
    return colors;
}

int LoopCount(const std::vector<std::uint8_t>& gif) {
    // Extension introducer and application label, block size 11, the NETSCAPE2.0 identifier, then
    // a 3-byte sub-block with id 1; the two bytes after it are the count, low byte first.
    static const std::uint8_t kRecord[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C',
                                           'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
    auto at = std::search(gif.begin(), gif.end(), std::begin(kRecord), std::end(kRecord));
    // This also catches a missing record, where the search returns the end.
    if (gif.end() - at < static_cast<std::ptrdiff_t>(sizeof kRecord + 2)) return -1;
    return at[sizeof kRecord] | at[sizeof kRecord + 1] << 8;
}

std::vector<Rgb> FrameColors(const DecodedGif& gif, std::size_t frame) {
    const DecodedFrame& f = gif.frames.at(frame);
    const std::vector<Rgb>& palette = f.localPalette.empty() ? gif.globalPalette : f.localPalette;
    std::vector<Rgb> colors;
    for (std::uint8_t index : f.indices) {
        // A colour no test picture uses marks an index outside the table.
        colors.push_back(index < palette.size() ? palette[index] : Rgb{1, 2, 3});
    }
    return colors;
}

std::vector<Rgb> ShownScreen::Colors() const {
    std::vector<Rgb> colors;
    colors.reserve(screen.size());
    for (std::uint32_t p : screen) {
        // Red is in the low byte, then green and blue, with alpha in the top byte.
        colors.push_back(p >> 24 == 0 ? Rgb{1, 2, 3}
                                      : Rgb{static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                            static_cast<std::uint8_t>(p >> 16)});
    }
    return colors;
}

std::vector<ShownScreen> ShownOverTime(const DecodedGif& gif) {
    std::vector<ShownScreen> shown;
    int at = 0;
    for (ShownFrame& frame : Composite(gif)) {
        // A screen equal to the last one lengthens it instead of starting a new entry.
        if (!shown.empty() && shown.back().screen == frame.screen) {
            shown.back().delay += frame.delay;
        } else {
            // The screen is moved out of the composited frame, which is not used again.
            shown.push_back(ShownScreen{std::move(frame.screen), at, frame.delay});
        }
        at += frame.delay;
    }
    return shown;
}

const ShownScreen* ShownAt(const std::vector<ShownScreen>& shown, int at) {
    for (const ShownScreen& s : shown) {
        // Each screen covers [start, start + delay), so one with zero delay is never found.
        if (at >= s.start && at < s.start + s.delay) return &s;
    }
    ADD_FAILURE() << "nothing is on show " << at << " hundredths in (" << TotalTime(shown) << " in all)";
    return nullptr;
}

int TotalTime(const std::vector<ShownScreen>& shown) {
    // Screens follow each other without gaps, so the last one's end is the total.
    return shown.empty() ? 0 : shown.back().start + shown.back().delay;
}

::testing::AssertionResult ColorsNear(const std::vector<Rgb>& actual, const std::vector<Rgb>& expected, int width,
                                      int tolerance) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " pixels, expected " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const Rgb& a = actual[i];
        const Rgb& e = expected[i];
        // Channels are compared as ints, so differences cannot wrap; the first pixel over the
        // tolerance is reported as x = i % width, y = i / width.
        if (std::abs(a.red - e.red) > tolerance || std::abs(a.green - e.green) > tolerance ||
            std::abs(a.blue - e.blue) > tolerance) {
            return ::testing::AssertionFailure()
                   << "pixel (" << i % width << ", " << i / width << ") is " << int(a.red) << "," << int(a.green)
                   << "," << int(a.blue) << ", expected " << int(e.red) << "," << int(e.green) << "," << int(e.blue);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace brisolent::testing
