// The encoder object's workers: each frame's image data is compressed on a
// worker thread while the caller's thread goes on with the next frames, and
// the bytes go to the output in the order they were given.
//
// The bytes come in pieces: the records a frame sequence appends, then one
// frame's indices, whose compression a worker takes. The piece being filled
// is open; once its indices arrive it is closed and queued, and a new one
// opens. Pieces are handed to the output from the oldest, each once its
// image data is done. At most one piece more is closed than there are
// workers, so that a worker that finishes one finds the next waiting
// rather than waiting for the caller's thread to close it: the caller waits
// for the oldest to be done before closing another, so the memory held is
// that many frames whatever the number of frames.
//
// Every block a piece needs is obtained on the caller's thread, before its
// records are appended (PrepareImage): a worker never allocates and cannot
// fail. A frame whose block cannot be had is compressed on the caller's
// thread instead, straight to the output, once everything before it is
// there: a few frames' memory is never more than one thread needs.
//
// The workers also take bands of a frame's per-pixel work (RowRunner) that
// the caller's thread hands out and takes itself: a worker that is free
// takes a band before a piece, since the caller waits for the bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "api/output.h"
#include "gif/image_sink.h"
#include "gif/row_bands.h"
#include "lzw/lzw_encoder.h"
#include "platform/memory.h"
#include "platform/thread.h"

namespace brisolent::api {

class ImagePipeline final : public gif::ImageSink, public gif::RowRunner {
public:
    static constexpr unsigned kMaxWorkers = 64;

    ImagePipeline() = default;
    // Stops the workers (work not handed over is dropped) and joins them.
    ~ImagePipeline() override;
    ImagePipeline(const ImagePipeline&) = delete;
    ImagePipeline& operator=(const ImagePipeline&) = delete;

    // Starts up to `workers` threads (at most kMaxWorkers) that hand their
    // bytes to `out`. Returns how many started: 0 when none could be (no
    // memory, no thread), and the pipeline is then unusable.
    unsigned Start(unsigned workers, BufferedSink* out);

    // A frame is coming. From the second on, idle workers give their
    // coders' tables their pages meanwhile, not when a frame arrives: a
    // run of one frame pages the one table that codes it, as it codes.
    void Expect();

    void Append(const std::uint8_t* data, std::size_t length) override;
    // Waits for a piece to be done when one more is closed than there are
    // workers, and obtains the room for the image data.
    bool PrepareImage(std::uint32_t width, std::uint32_t height, unsigned depth) override;
    // Takes `indices` and closes the open piece.
    void AppendImage(platform::Block& indices, std::uint8_t* top, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, const std::uint8_t* map) override;

    // The caller's thread is slot 0, worker i slot i + 1.
    void Run(unsigned bands, Job job, void* context) override;
    unsigned slots() const override { return workers_ + 1; }

    // Hands over, oldest first, the pieces that are done. With `all`, waits
    // for every closed piece and hands over the open one's bytes too.
    void Drain(bool all);

    // An indices' block of a frame handed over (empty if none is left), for
    // the caller to fill again: a fresh block of a frame's size costs more
    // to be given pages than to copy the frame into. The blocks of the
    // frames handed over are kept until taken, as many as there are pieces.
    platform::Block TakeSpareIndices();

    // Whether memory for records could not be had: bytes were lost.
    bool failed() const { return failed_; }

    // The bytes of a frame's image data at most, for width x height pixels.
    // False when that does not fit in size_t.
    static bool ImageDataBound(std::uint32_t width, std::uint32_t height, std::size_t* bytes);

private:
    // Each on cache lines of its own: a worker marks its piece done while
    // the caller's thread appends records to another.
    struct alignas(64) Piece {
        // Records before the image data.
        platform::Block records;
        std::size_t recordBytes = 0, recordCapacity = 0;
        // The image to compress (the indices' block is held here).
        platform::Block indices;
        std::uint8_t* top = nullptr;
        std::size_t stride = 0;
        std::uint32_t width = 0, height = 0;
        unsigned depth = 8;
        bool mapped = false;  // the indices go through `map` first
        std::uint8_t map[256] = {};
        // Its image data, in a block of the most it can take.
        platform::Block data;
        std::size_t dataBytes = 0, dataCapacity = 0;
        bool done = false;  // under mutex_
    };
    struct alignas(64) Coder {
        lzw::IndexRowEncoder coder;
    };

    static void RunWorker(void* pipeline);
    void Work(unsigned worker);
    Piece& PieceAt(std::uint64_t number) { return pieces_[number % pieceCount_]; }
    // Waits until the oldest closed piece is done.
    void AwaitOldest();
    // Hands the oldest piece (done) to the output and frees its slot.
    void HandOver();

    // Hands over every closed piece, waiting for each, and the open one's
    // records: the output then has every byte given so far.
    void HandOverAll();

    BufferedSink* out_ = nullptr;
    // The caller's own coder, for a frame compressed on its thread; while
    // `direct_`, records and that frame's image data go straight to out_.
    lzw::IndexRowEncoder callerCoder_;
    bool direct_ = false;
    std::unique_ptr<Piece[]> pieces_;
    // See TakeSpareIndices: spareCount_ blocks, as many as pieceCount_ at most.
    std::unique_ptr<platform::Block[]> spares_;
    unsigned spareCount_ = 0;
    unsigned pieceCount_ = 0;  // workers + 2: the closed ones and the open one
    std::unique_ptr<Coder[]> coders_;  // one per worker
    std::unique_ptr<platform::Thread[]> threads_;
    unsigned workers_ = 0;
    unsigned depth_ = 8;  // of the image prepared for

    platform::Mutex mutex_;
    // Workers wait for `work_` (a piece closed, bands to run, the end), the
    // caller's thread for `done_` (the piece it awaits, the last band).
    platform::Signal work_, done_;
    // Pieces by number from 0: those below oldest_ are handed over, those
    // from oldest_ to open_ - 1 closed, open_ is open. Workers take closed
    // pieces in order from next_.
    std::uint64_t oldest_ = 0, open_ = 0, next_ = 0;  // open_ and next_ under mutex_
    std::uint64_t awaited_ = UINT64_MAX;              // the piece the caller waits for; under mutex_
    unsigned expected_ = 0;                           // frames announced, up to 2; under mutex_
    unsigned started_ = 0;                            // workers whose thread runs; under mutex_
    bool stopping_ = false;                           // under mutex_
    // The bands being run: taken from nextBand_ up to bands_, done when
    // doneBands_ reaches bands_. All under mutex_.
    Job job_ = nullptr;
    void* jobContext_ = nullptr;
    unsigned bands_ = 0, nextBand_ = 0, doneBands_ = 0;
    bool failed_ = false;
};

}  // namespace brisolent::api
