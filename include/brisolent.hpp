// Brisolent's encoder object for C++17: brisolent::Encoder owns one
// brisolent_encoder (move-only, freed on scope exit, which abandons an
// unfinished GIF) and throws brisolent::Error with the library's text.
//
//   std::vector<uint8_t> gif;
//   brisolent::Encoder encoder([&](const void* data, size_t size) {
//       gif.insert(gif.end(), (const uint8_t*)data, (const uint8_t*)data + size);
//   });
//   encoder.add_frame(frame);
//   encoder.finish();
#ifndef BRISOLENT_HPP
#define BRISOLENT_HPP

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "brisolent.h"

namespace brisolent {

class Error : public std::runtime_error {
public:
    Error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    // A brisolent_status value.
    int code() const noexcept { return code_; }

private:
    int code_;
};

class Encoder {
public:
    // Writes the file at `path`; `base` gives the other fields (its path and
    // write are ignored).
    explicit Encoder(const char* path, brisolent_config base = Defaults()) {
        base.size = sizeof base;
        base.path = path;
        base.write = nullptr;
        base.user = nullptr;
        Open(base);
    }
    explicit Encoder(const std::string& path, brisolent_config base = Defaults()) : Encoder(path.c_str(), base) {}

    // Hands each piece to `write`, a callable void(const void* data, size_t
    // size); an exception it throws ends the GIF and comes out of the call
    // that wrote.
    template <typename Write,
              typename = std::enable_if_t<std::is_invocable_v<Write&, const void*, size_t> &&
                                          !std::is_convertible_v<Write, const char*> &&
                                          !std::is_convertible_v<Write, std::string> &&
                                          !std::is_same_v<std::decay_t<Write>, brisolent_config>>>
    explicit Encoder(Write&& write, brisolent_config base = Defaults())
        : sink_(new Sink<std::decay_t<Write>>(std::forward<Write>(write))) {
        base.size = sizeof base;
        base.path = nullptr;
        base.write = &Trampoline;
        base.user = sink_.get();
        Open(base);
    }

    // Every field as given.
    explicit Encoder(const brisolent_config& config) { Open(config); }

    Encoder(Encoder&&) noexcept = default;
    Encoder& operator=(Encoder&&) noexcept = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() = default;

    void add_frame(const brisolent_frame& frame) { Check(brisolent_add_frame(get(), &frame)); }
    void finish() { Check(brisolent_finish(get())); }

    brisolent_encoder* get() const noexcept { return encoder_.get(); }

    // A config with its size set and everything else zero.
    static brisolent_config Defaults() {
        brisolent_config config{};
        config.size = sizeof config;
        return config;
    }

private:
    struct SinkBase {
        virtual ~SinkBase() = default;
        virtual void Put(const void* data, size_t size) = 0;
        std::exception_ptr failure;
    };
    template <typename Fn>
    struct Sink : SinkBase {
        template <typename F>
        explicit Sink(F&& f) : fn(std::forward<F>(f)) {}
        void Put(const void* data, size_t size) override { fn(data, size); }
        Fn fn;
    };
    struct Free {
        void operator()(brisolent_encoder* encoder) const noexcept { brisolent_free(encoder); }
    };

    static int BRISOLENT_CALL Trampoline(void* user, const void* data, size_t size) {
        auto* sink = static_cast<SinkBase*>(user);
        try {
            sink->Put(data, size);
            return 0;
        } catch (...) {
            sink->failure = std::current_exception();
            return 1;
        }
    }

    void Open(const brisolent_config& config) {
        brisolent_encoder* encoder = nullptr;
        const int code = brisolent_new(&config, &encoder);
        if (code != BRISOLENT_OK) throw Error(code, brisolent_error(nullptr));
        encoder_.reset(encoder);
    }

    void Check(int code) {
        if (code == BRISOLENT_OK) return;
        if (sink_ && sink_->failure) std::rethrow_exception(sink_->failure);
        throw Error(code, encoder_ ? brisolent_error(get()) : "the encoder was moved from");
    }

    // The sink first: it must outlive the encoder, which may still write.
    std::unique_ptr<SinkBase> sink_;
    std::unique_ptr<brisolent_encoder, Free> encoder_;
};

}  // namespace brisolent

#endif  // BRISOLENT_HPP
