#include "analysis/decoder.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <vector>

namespace analysis {
namespace {

template <typename T>
struct Unref {
    void operator()(T* object) const { gst_object_unref(object); }
};
template <typename T>
using GstRef = std::unique_ptr<T, Unref<T>>;

struct SampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};

// Shared with decodebin's streaming thread, which links the pads it finds.
struct Wiring {
    GstElement* pipeline;
    GstElement* audio_in;  // the converter that takes the first audio stream
    std::mutex lock;
    bool linked = false;
    bool no_more_pads = false;
};

bool is_audio(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const bool audio = caps && gst_caps_get_size(caps) > 0 &&
                       g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
    if (caps) gst_caps_unref(caps);
    return audio;
}

// The first audio stream feeds the analysis; any other stream is drained, so that a demuxer
// never stops on a stream nobody reads.
void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
    auto* wiring = static_cast<Wiring*>(data);
    std::lock_guard hold(wiring->lock);
    if (!wiring->linked && is_audio(pad)) {
        GstRef<GstPad> sink(gst_element_get_static_pad(wiring->audio_in, "sink"));
        wiring->linked = gst_pad_link(pad, sink.get()) == GST_PAD_LINK_OK;
        if (wiring->linked) return;
    }
    GstElement* drain = gst_element_factory_make("fakesink", nullptr);
    if (!drain) return;
    g_object_set(drain, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(wiring->pipeline), drain);
    gst_element_sync_state_with_parent(drain);
    GstRef<GstPad> sink(gst_element_get_static_pad(drain, "sink"));
    gst_pad_link(pad, sink.get());
}

void on_no_more_pads(GstElement*, gpointer data) {
    auto* wiring = static_cast<Wiring*>(data);
    std::lock_guard hold(wiring->lock);
    wiring->no_more_pads = true;
}

// Sets the pipeline to NULL on every way out, before its elements go.
struct Stopper {
    GstElement* pipeline;
    ~Stopper() { gst_element_set_state(pipeline, GST_STATE_NULL); }
};

}  // namespace

void prepare_decoding() {
    static std::once_flag started;
    std::call_once(started, [] { gst_init(nullptr, nullptr); });
}

std::expected<std::uint64_t, Refusal> decode_mono(const std::filesystem::path& file, int rate,
                                                  const std::function<void(std::span<const float>)>& take) {
    prepare_decoding();
    const Refusal undecodable{"No se pudo decodificar el archivo."};

    GstRef<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    // The pipeline owns each element from its making on, so none is lost on an early return.
    auto make = [&](const char* factory) {
        GstElement* element = gst_element_factory_make(factory, nullptr);
        if (element) gst_bin_add(GST_BIN(pipeline.get()), element);
        return element;
    };
    GstElement* source = make("filesrc");
    GstElement* decode = make("decodebin");
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* sink = make("appsink");
    if (!source || !decode || !convert || !resample || !sink) return std::unexpected(undecodable);
    g_object_set(source, "location", file.c_str(), nullptr);
    // Tempo and key read nothing near the top of the band, where a short filter's aliasing lies.
    g_object_set(resample, "quality", 2, nullptr);
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                        "interleaved", "channels", G_TYPE_INT, 1, "rate", G_TYPE_INT, rate, nullptr);
    // A few buffers of room: the decoder waits for the analysis instead of filling memory.
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 8, "drop", FALSE, nullptr);
    gst_caps_unref(caps);
    if (!gst_element_link(source, decode) || !gst_element_link_many(convert, resample, sink, nullptr))
        return std::unexpected(undecodable);

    Wiring wiring{pipeline.get(), convert, {}};
    g_signal_connect(decode, "pad-added", G_CALLBACK(on_pad_added), &wiring);
    g_signal_connect(decode, "no-more-pads", G_CALLBACK(on_no_more_pads), &wiring);
    Stopper stopper{pipeline.get()};
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return std::unexpected(undecodable);

    GstRef<GstBus> bus(gst_element_get_bus(pipeline.get()));
    auto* app_sink = GST_APP_SINK(sink);
    std::uint64_t samples = 0;
    for (;;) {
        std::unique_ptr<GstSample, SampleUnref> sample(gst_app_sink_try_pull_sample(app_sink, 50 * GST_MSECOND));
        if (sample) {
            GstBuffer* buffer = gst_sample_get_buffer(sample.get());
            GstMapInfo map;
            if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::unexpected(undecodable);
            const std::size_t count = map.size / sizeof(float);
            // GStreamer's buffers are allocated with at least float alignment.
            take({reinterpret_cast<const float*>(map.data), count});
            samples += count;
            gst_buffer_unmap(buffer, &map);
            continue;
        }
        if (gst_app_sink_is_eos(app_sink)) break;
        std::unique_ptr<GstMessage, MessageUnref> error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
        if (error) return std::unexpected(undecodable);
        std::lock_guard hold(wiring.lock);
        if (wiring.no_more_pads && !wiring.linked) return std::unexpected(Refusal{"El archivo no contiene audio."});
    }
    return samples;
}

}  // namespace analysis
