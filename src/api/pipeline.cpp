#include "api/pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace brisolent::api {

namespace {

// Room for a frame's records, enough for the largest: the screen, a global
// and a local table, the loop and control blocks and a descriptor.
constexpr std::size_t kRecordRoom = 4096;

// Asks for `length` bytes from `data` to be brought into this core's cache.
void Fetch(const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; i += 64) __builtin_prefetch(data + i);
}

// Bytes into a block of fixed size, which the bound makes enough.
class BlockSink : public lzw::ByteSink {
public:
    BlockSink(std::uint8_t* block, std::size_t capacity) : block_(block), capacity_(capacity) {}
    void Append(const std::uint8_t* data, std::size_t length) override {
        const std::size_t room = capacity_ - size_;
        const std::size_t taken = length < room ? length : room;
        std::memcpy(block_ + size_, data, taken);
        size_ += taken;
    }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* block_;
    std::size_t capacity_, size_ = 0;
};

}  // namespace

bool ImagePipeline::ImageDataBound(std::uint32_t width, std::uint32_t height, std::size_t* bytes) {
    // A code for each pixel at most, a clear code each time the table fills
    // (every 4096 - 258 codes at least), the first clear, the last string
    // and the end code; each at most 12 bits. Then a length byte per 255
    // data bytes, the minimum code size and the terminator.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t codes = pixels + pixels / (4096 - 258) + 4;
    const std::uint64_t data = (codes * 12 + 7) / 8;
    const std::uint64_t total = data + data / 255 + 1 + 2 + 16;
    if (total > SIZE_MAX) return false;
    *bytes = static_cast<std::size_t>(total);
    return true;
}

unsigned ImagePipeline::Start(unsigned workers, BufferedSink* out) {
    out_ = out;
    workers = std::min(std::max(workers, 1u), kMaxWorkers);
    pieceCount_ = workers + 2;
    pieces_.reset(new (std::nothrow) Piece[pieceCount_]);
    coders_.reset(new (std::nothrow) Coder[workers]);
    threads_.reset(new (std::nothrow) platform::Thread[workers]);
    spares_.reset(new (std::nothrow) platform::Block[pieceCount_]);
    if (!pieces_ || !coders_ || !threads_ || !spares_) return 0;
    for (unsigned i = 0; i < pieceCount_; ++i) {
        pieces_[i].records = platform::Block(kRecordRoom);
        if (!pieces_[i].records) return 0;
        pieces_[i].recordCapacity = kRecordRoom;
    }
    // Each worker's coder has its memory, kept from frame to frame, before
    // it starts: the deepest frames need the most.
    for (unsigned i = 0; i < workers; ++i) {
        if (!coders_[i].coder.Prepare(8)) return 0;
    }
    for (unsigned i = 0; i < workers; ++i) {
        if (!threads_[i].Start(RunWorker, this)) break;
        ++workers_;
    }
    if (workers_ == 0) return 0;
    // One piece more than the workers that started may be closed.
    pieceCount_ = workers_ + 2;
    return workers_;
}

ImagePipeline::~ImagePipeline() {
    {
        platform::MutexLock lock(mutex_);
        stopping_ = true;
        work_.WakeAll();
    }
    for (unsigned i = 0; threads_ && i < workers_; ++i) threads_[i].Join();
}

void ImagePipeline::RunWorker(void* pipeline) {
    auto* self = static_cast<ImagePipeline*>(pipeline);
    unsigned worker;
    {
        platform::MutexLock lock(self->mutex_);
        worker = self->started_++;
    }
    self->Work(worker);
}

void ImagePipeline::Work(unsigned worker) {
    lzw::IndexRowEncoder& coder = coders_[worker].coder;
    bool paged = false;  // the coder's table was given its pages
    while (true) {
        Piece* piece;
        std::uint64_t number;
        {
            platform::MutexLock lock(mutex_);
            while (!stopping_ && nextBand_ == bands_ && next_ == open_ && (paged || expected_ < 2)) {
                work_.Wait(mutex_);
            }
            if (stopping_) return;
            if (nextBand_ != bands_) {
                const unsigned band = nextBand_++;
                const Job job = job_;
                void* context = jobContext_;
                mutex_.Unlock();
                job(context, band, worker + 1);
                mutex_.Lock();
                if (++doneBands_ == bands_) done_.WakeAll();
                continue;
            }
            if (next_ == open_) {
                // Nothing else to do yet: the table's pages, once.
                paged = true;
                mutex_.Unlock();
                coder.PrefaultFreshTable();
                mutex_.Lock();
                continue;
            }
            number = next_++;
            piece = &PieceAt(number);
        }
        // The piece is this worker's alone until it is marked done.
        if (piece->mapped) gif::MapIndices(piece->top, piece->stride, piece->width, piece->height, piece->map);
        BlockSink sink(piece->data.get(), piece->dataCapacity);
        coder.Prepare(piece->depth);  // the memory is there: nothing to fail
        coder.Write(sink, piece->top, static_cast<std::ptrdiff_t>(piece->stride), piece->width, piece->height,
                    false);
        bool awaited;
        {
            platform::MutexLock lock(mutex_);
            piece->dataBytes = sink.size();
            piece->done = true;
            awaited = number == awaited_;
        }
        // Woken once the mutex is free, the caller's thread does not stop
        // at once to wait for it (the pipeline outlives the workers).
        if (awaited) done_.WakeAll();
    }
}

void ImagePipeline::Run(unsigned bands, Job job, void* context) {
    if (bands <= 1) {
        for (unsigned band = 0; band < bands; ++band) job(context, band, 0);
        return;
    }
    platform::MutexLock lock(mutex_);
    job_ = job;
    jobContext_ = context;
    nextBand_ = 0;
    doneBands_ = 0;
    bands_ = bands;
    work_.WakeAll();
    while (nextBand_ != bands_) {
        const unsigned band = nextBand_++;
        mutex_.Unlock();
        job(context, band, 0);
        mutex_.Lock();
        ++doneBands_;
    }
    while (doneBands_ != bands_) done_.Wait(mutex_);
    bands_ = nextBand_ = doneBands_ = 0;
    job_ = nullptr;
    jobContext_ = nullptr;
}

void ImagePipeline::Expect() {
    platform::MutexLock lock(mutex_);
    if (expected_ == 2) return;
    if (++expected_ == 2) work_.WakeAll();
}

void ImagePipeline::Append(const std::uint8_t* data, std::size_t length) {
    if (failed_) return;
    if (direct_) {
        out_->Append(data, length);
        return;
    }
    Piece& piece = PieceAt(open_);
    if (length > piece.recordCapacity - piece.recordBytes) {
        std::size_t capacity = 0;
        if (!platform::CheckedAdd(piece.recordBytes, length, &capacity) ||
            !platform::CheckedAdd(capacity, capacity / 2, &capacity)) {
            failed_ = true;
            return;
        }
        platform::Block grown(capacity);
        if (!grown) {
            failed_ = true;
            return;
        }
        if (piece.recordBytes != 0) std::memcpy(grown.get(), piece.records.get(), piece.recordBytes);
        piece.records = std::move(grown);
        piece.recordCapacity = capacity;
    }
    std::memcpy(piece.records.get() + piece.recordBytes, data, length);
    piece.recordBytes += length;
}

bool ImagePipeline::PrepareImage(std::uint32_t width, std::uint32_t height, unsigned depth) {
    // Only the oldest piece can be waited for; the open one then has a slot.
    while (open_ - oldest_ > workers_) {
        AwaitOldest();
        HandOver();
    }
    depth_ = depth;
    std::size_t bound = 0;
    Piece& piece = PieceAt(open_);
    bool room = ImageDataBound(width, height, &bound);
    if (room && piece.dataCapacity < bound) {
        piece.data = platform::Block();
        piece.dataCapacity = 0;
        piece.data = platform::Block(bound);
        room = static_cast<bool>(piece.data);
        if (room) piece.dataCapacity = bound;
    }
    if (room) return true;
    // No room for this frame's image data: it goes on the caller's thread.
    if (!callerCoder_.Prepare(depth)) return false;
    HandOverAll();
    direct_ = true;
    return true;
}

void ImagePipeline::HandOverAll() {
    while (oldest_ != open_) {
        AwaitOldest();
        HandOver();
    }
    Piece& piece = PieceAt(open_);
    out_->Append(piece.records.get(), piece.recordBytes);
    piece.recordBytes = 0;
}

void ImagePipeline::AppendImage(platform::Block& indices, std::uint8_t* top, std::size_t stride,
                                std::uint32_t width, std::uint32_t height, const std::uint8_t* map) {
    if (direct_) {
        if (map != nullptr) gif::MapIndices(top, stride, width, height, map);
        callerCoder_.Write(*out_, top, static_cast<std::ptrdiff_t>(stride), width, height, false);
        direct_ = false;
        return;
    }
    Piece& piece = PieceAt(open_);
    piece.mapped = map != nullptr;
    if (map != nullptr) std::memcpy(piece.map, map, sizeof piece.map);
    piece.indices = std::move(indices);
    piece.top = top;
    piece.stride = stride;
    piece.width = width;
    piece.height = height;
    piece.depth = depth_;
    piece.dataBytes = 0;
    {
        platform::MutexLock lock(mutex_);
        piece.done = false;
        ++open_;
    }
    work_.WakeAll();
}

void ImagePipeline::AwaitOldest() {
    platform::MutexLock lock(mutex_);
    awaited_ = oldest_;
    while (!PieceAt(oldest_).done) done_.Wait(mutex_);
    awaited_ = UINT64_MAX;
}

void ImagePipeline::HandOver() {
    Piece& piece = PieceAt(oldest_);
    out_->Append(piece.records.get(), piece.recordBytes);
    // The image data was written on a worker's core: each stretch is asked
    // into this core's cache one stretch ahead of the output reading it.
    // The stretches end where the output's pieces do, so that whole pieces
    // still go to the write function without a copy.
    const std::uint8_t* data = piece.data.get();
    std::size_t left = piece.dataBytes;
    std::size_t now = std::min(left, out_->room());
    Fetch(data, now);
    while (left > 0) {
        const std::size_t next = std::min(left - now, BufferedSink::kPiece);
        Fetch(data + now, next);
        out_->Append(data, now);
        data += now;
        left -= now;
        now = next;
    }
    piece.recordBytes = 0;
    piece.dataBytes = 0;
    if (piece.indices && spareCount_ < pieceCount_) spares_[spareCount_++] = std::move(piece.indices);
    piece.indices = platform::Block();
    ++oldest_;
}

platform::Block ImagePipeline::TakeSpareIndices() {
    if (spareCount_ == 0) return platform::Block();
    return std::move(spares_[--spareCount_]);
}

void ImagePipeline::Drain(bool all) {
    if (all) return HandOverAll();
    while (oldest_ != open_) {
        {
            platform::MutexLock lock(mutex_);
            if (!PieceAt(oldest_).done) return;
        }
        HandOver();
    }
}

}  // namespace brisolent::api
