/*
 * Records from a PulseAudio source and hands the audio to a tap in blocks of a fixed number of
 * frames. The public methods take the event loop's lock and work on the shared Impl; starting
 * connects to the server, looks up the source, picks a format and opens a record stream. The
 * library's event thread then calls dataArrived, and read gathers bytes in pending until a whole
 * block is there. That thread holds the same lock during callbacks, so another thread that gets
 * the lock knows no tap is running. Blocking steps wait on the loop, which releases the lock until
 * a callback signals.
 */
#include "Platform/AudioCapture/PulseAudioInput.h"

#include "Platform/AudioCapture/AudioCaptureError.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <vector>

namespace platform {

struct PulseAudioInput::Impl {
    Options options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    Tap tap;
    uint32_t tapFrames = 4096;
    AudioFormat streamFormat;
    std::vector<std::byte> pending;  // received bytes not yet handed to the tap
    size_t pendingOffset = 0;

    explicit Impl(Options o) : options(std::move(o)) {
        loop = pa_threaded_mainloop_new();
        // A loop that cannot start is freed and left null; the constructor does not throw for it,
        // and ensureContext reports the failure later.
        if (loop && pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }

    ~Impl() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        closeStream();
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        // Stopping joins the event thread, which needs the lock to finish, so the lock must be
        // released first.
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // Lock the event loop unless already on its thread (taps may call back into the input).
    class Lock {
    public:
        // The library forbids locking from the event thread, which already holds the lock during
        // callbacks. A null loop also means no locking, so the methods can still run after the
        // loop failed to start.
        explicit Lock(pa_threaded_mainloop* loop)
            : loop_(loop && !pa_threaded_mainloop_in_thread(loop) ? loop : nullptr) {
            if (loop_) pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() {
            if (loop_) pa_threaded_mainloop_unlock(loop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    static void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

    static void contextStateChanged(pa_context*, void* user) { signalLoop(static_cast<Impl*>(user)->loop); }
    static void streamStateChanged(pa_stream*, void* user) { signalLoop(static_cast<Impl*>(user)->loop); }

    std::string contextError() const {
        return context ? pa_strerror(pa_context_errno(context)) : "the sound client could not start";
    }

    // Under the loop lock: a ready connection to the server, or false with `reason`.
    bool ensureContext(std::string& reason) {
        if (!loop) {
            reason = "the sound client could not start";
            return false;
        }
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Kavel");
        if (!context) {
            reason = "the sound client could not start";
            return false;
        }
        pa_context_set_state_callback(context, contextStateChanged, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            reason = contextError();
            return false;
        }
        // A wake-up only says that something changed, so the state is read again: connecting
        // states keep waiting, while failed or terminated ends with the reason.
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                reason = contextError();
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
    }

    struct SourceQuery {
        Impl* self = nullptr;
        bool done = false;
        std::optional<pa_sample_spec> spec;
    };

    static void sourceInfoArrived(pa_context*, const pa_source_info* info, int endOfList, void* user) {
        auto* query = static_cast<SourceQuery*>(user);
        // The library calls this for the source found and then once more with a non-zero
        // endOfList, positive at the end and negative on error. An unknown name therefore ends the
        // query with spec still empty.
        if (endOfList != 0) {
            query->done = true;
            signalLoop(query->self->loop);
        } else if (info) {
            query->spec = info->sample_spec;
        }
    }

    // Under the loop lock, with a ready context: the source's own sample format, if it exists.
    std::optional<pa_sample_spec> querySource() {
        SourceQuery query;
        query.self = this;
        pa_operation* operation =
            pa_context_get_source_info_by_name(context, options.source.c_str(), sourceInfoArrived, &query);
        if (!operation) return std::nullopt;
        // query lives on this stack frame, so returning before the operation ends would leave the
        // callback a dangling pointer. The state check also ends the wait if the connection drops
        // and the operation is cancelled.
        while (!query.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(operation);
        return query.spec;
    }

    // A requested format wins outright, and the server converts to it; otherwise a 48000 Hz stereo
    // source gives 48000 Hz interleaved float32, and a mono source a non-interleaved one.
    AudioFormat formatFor(const pa_sample_spec& spec) const {
        if (options.requestedFormat) return *options.requestedFormat;
        AudioFormat format;
        format.commonFormat = CommonFormat::float32;
        format.sampleRate = spec.rate;
        format.channelCount = spec.channels;
        format.interleaved = spec.channels > 1;
        return format;
    }

    static void dataArrived(pa_stream* s, size_t, void* user) { static_cast<Impl*>(user)->read(s); }

    // On the event thread: collect what arrived and hand over whole buffers of `tapFrames`.
    void read(pa_stream* s) {
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            // Null data with a non-zero size is a hole in the stream: nothing is added to pending,
            // but the hole must still be dropped to move on.
            if (data) {
                const auto* first = static_cast<const std::byte*>(data);
                pending.insert(pending.end(), first, first + bytes);
            }
            pa_stream_drop(s);
        }
        // start accepts only float32, so sizeof(float) fits each sample: 4096 stereo frames make a
        // block of 4096 * 8 = 32768 bytes.
        const size_t frameBytes = sizeof(float) * streamFormat.channelCount;
        const size_t bufferBytes = frameBytes * tapFrames;
        while (pending.size() - pendingOffset >= bufferBytes && bufferBytes > 0) {
            const std::byte* frames = pending.data() + pendingOffset;
            pendingOffset += bufferBytes;
            // Without a tap, whole blocks are still consumed, so pending does not grow and a later
            // tap does not get a backlog.
            if (!tap) continue;
            PCMBuffer buffer(streamFormat, tapFrames);
            buffer.setFrameLength(tapFrames);
            if (streamFormat.interleaved || streamFormat.channelCount == 1) {
                std::memcpy(buffer.bufferData(0), frames, bufferBytes);
            } else {
                // The stream arrives interleaved, L0 R0 L1 R1, so frame 1 of channel 1 is source[1
                // * 2 + 1], the fourth float.
                const auto* source = reinterpret_cast<const float*>(frames);
                for (uint32_t channel = 0; channel < streamFormat.channelCount; ++channel) {
                    float* target = buffer.floatChannelData(channel);
                    for (uint32_t i = 0; i < tapFrames; ++i)
                        target[i] = source[i * streamFormat.channelCount + channel];
                }
            }
            tap(buffer);
        }
        // What remains is shorter than a block, so moving it to the front is cheap: of 40000 bytes
        // with 16384-byte blocks, 32768 are used and 7232 stay.
        if (pendingOffset > 0 && pendingOffset * 2 >= pending.size()) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingOffset));
            pendingOffset = 0;
        }
    }

    void closeStream() {
        if (!stream) return;
        // Callbacks are removed before the disconnect so that no late event reaches this object;
        // leftover bytes are cleared below so that a restart does not begin with old audio.
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        pending.clear();
        pendingOffset = 0;
    }

    void start() {
        std::string reason;
        if (!ensureContext(reason)) {
            throw AudioCaptureError(AudioCaptureError::Case::noServer,
                                    "Could not connect to the sound server: " + reason);
        }
        const std::optional<pa_sample_spec> spec = querySource();
        if (!spec) {
            throw AudioCaptureError(AudioCaptureError::Case::noSource, "No audio source \"" + options.source + "\"");
        }
        const AudioFormat format = formatFor(*spec);
        if (format.commonFormat != CommonFormat::float32 || format.sampleRate < 1 || format.channelCount < 1 ||
            format.channelCount > PA_CHANNELS_MAX) {
            throw AudioCaptureError(AudioCaptureError::Case::streamFailed,
                                    "Unsupported capture format " + format.description());
        }
        pa_sample_spec streamSpec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(format.sampleRate),
                                  static_cast<uint8_t>(format.channelCount)};
        stream = pa_stream_new(context, options.streamName.c_str(), &streamSpec, nullptr);
        if (!stream) {
            throw AudioCaptureError(AudioCaptureError::Case::streamFailed,
                                    "Could not create the capture stream: " + contextError());
        }
        // read takes its frame size from this, so it is set before the wait below releases the
        // lock to the event thread.
        streamFormat = format;
        pa_stream_set_state_callback(stream, streamStateChanged, this);
        pa_stream_set_read_callback(stream, dataArrived, this);
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes);  // every field: the server's default
        // Asks for fragments of one tap block, 16384 bytes for 4096 mono frames, so installTap
        // must come before start for its size to count here.
        attributes.fragsize = static_cast<uint32_t>(tapFrames * sizeof(float) * format.channelCount);
        if (pa_stream_connect_record(stream, options.source.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
            // The reason is read before closing, since the calls in closeStream can change the
            // context's last error.
            const std::string why = contextError();
            closeStream();
            throw AudioCaptureError(AudioCaptureError::Case::streamFailed, "Could not start capturing: " + why);
        }
        while (true) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) return;
            if (!PA_STREAM_IS_GOOD(state)) {
                const std::string why = contextError();
                closeStream();
                throw AudioCaptureError(AudioCaptureError::Case::streamFailed, "Could not start capturing: " + why);
            }
            pa_threaded_mainloop_wait(loop);
        }
    }
};

PulseAudioInput::PulseAudioInput() : PulseAudioInput(Options{}) {}

PulseAudioInput::PulseAudioInput(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

PulseAudioInput::~PulseAudioInput() = default;

AudioFormat PulseAudioInput::outputFormat() {
    Impl::Lock lock(impl_->loop);
    AudioFormat none;
    none.sampleRate = 0;
    std::string reason;
    if (!impl_->ensureContext(reason)) return none;
    const std::optional<pa_sample_spec> spec = impl_->querySource();
    return spec ? impl_->formatFor(*spec) : none;
}

void PulseAudioInput::installTap(uint32_t bufferFrames, Tap tap) {
    Impl::Lock lock(impl_->loop);
    // A block of zero frames would never be handed over by read, so the size is at least 1.
    impl_->tapFrames = bufferFrames > 0 ? bufferFrames : 1;
    impl_->tap = std::move(tap);
}

void PulseAudioInput::removeTap() {
    // Declared before the lock, so it is destroyed after the unlock, and whatever the tap captured
    // is released then.
    Tap removed;
    Impl::Lock lock(impl_->loop);
    removed = std::move(impl_->tap);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    impl_->tap = nullptr;
}

void PulseAudioInput::start() {
    Impl::Lock lock(impl_->loop);
    if (impl_->stream) return;
    impl_->start();
}

void PulseAudioInput::stop() {
    Impl::Lock lock(impl_->loop);
    impl_->closeStream();
}

std::unique_ptr<AudioInput> makeDefaultMicrophoneInput() {
    return std::make_unique<PulseAudioInput>(
        PulseAudioInput::Options{.source = "@DEFAULT_SOURCE@", .streamName = "Kavel microphone"});
}

std::unique_ptr<AudioInput> makeSystemAudioInput() {
    AudioFormat format;  // 16 kHz mono 32-bit float
    return std::make_unique<PulseAudioInput>(PulseAudioInput::Options{
        .source = "@DEFAULT_MONITOR@", .requestedFormat = format, .streamName = "Kavel system audio"});
}

}  // namespace platform
