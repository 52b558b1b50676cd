#include "PeerChain.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <xmmintrin.h>

namespace kalvo::bench
{

namespace
{
    /** What an atom port gets at least, whatever its plug-in asks for. */
    constexpr uint32_t atomCapacity = 8192;

    /** The host features and options this host gives every instance. */
    const char* const givenFeatures[] = {
        LV2_URID__map,
        LV2_URID__unmap,
        LV2_OPTIONS__options,
        LV2_BUF_SIZE__boundedBlockLength,
        LV2_WORKER__schedule,
        // A property of the plug-in that some plug-ins list among the host
        // features they need: accepted as given, though nothing is passed for it.
        LV2_CORE__hardRTCapable,
    };
    const char* const givenOptions[] = {
        LV2_BUF_SIZE__nominalBlockLength,
        LV2_BUF_SIZE__maxBlockLength,
        LV2_BUF_SIZE__minBlockLength,
        LV2_BUF_SIZE__sequenceSize,
        LV2_PARAMETERS__sampleRate,
    };

    bool isOneOf (const char* uri, const char* const* list, size_t count)
    {
        return std::any_of (list, list + count, [uri] (const char* u)
                            { return std::strcmp (uri, u) == 0; });
    }

    enum class PortKind
    {
        audioIn,
        audioOut,
        controlIn,
        controlOut,
        atomIn,
        atomOut,
        cvIn,
        cvOut,
        unknown
    };

    /** Flushes denormals to zero (and reads them as zero) while it lives. */
    struct FlushDenormals
    {
        const unsigned saved = _mm_getcsr();
        FlushDenormals() { _mm_setcsr (saved | 0x8040u); }
        ~FlushDenormals() { _mm_setcsr (saved); }
    };
} // namespace

//==============================================================================
struct PeerChain::World
{
    LilvWorld* lilv = lilv_world_new();

    // The URID map: ids from 1, each URI kept where unmap can hand it out.
    std::mutex uridLock;
    std::unordered_map<std::string, LV2_URID> ids;
    std::deque<std::string> uris;
    LV2_URID_Map map { this, &mapUri };
    LV2_URID_Unmap unmap { this, &unmapUri };

    LilvNode* audioPort = lilv_new_uri (lilv, LV2_CORE__AudioPort);
    LilvNode* controlPort = lilv_new_uri (lilv, LV2_CORE__ControlPort);
    LilvNode* cvPort = lilv_new_uri (lilv, LV2_CORE__CVPort);
    LilvNode* atomPort = lilv_new_uri (lilv, LV2_ATOM__AtomPort);
    LilvNode* inputPort = lilv_new_uri (lilv, LV2_CORE__InputPort);
    LilvNode* outputPort = lilv_new_uri (lilv, LV2_CORE__OutputPort);
    LilvNode* connectionOptional = lilv_new_uri (lilv, LV2_CORE__connectionOptional);
    LilvNode* minimumSize = lilv_new_uri (lilv, LV2_RESIZE_PORT__minimumSize);
    LilvNode* requiredOption = lilv_new_uri (lilv, LV2_OPTIONS__requiredOption);
    LilvNode* timePosition = lilv_new_uri (lilv, LV2_TIME__Position);
    LilvNode* stateInterface = lilv_new_uri (lilv, LV2_STATE__interface);

    World() { lilv_world_load_all (lilv); }

    ~World()
    {
        for (auto* node : { audioPort, controlPort, cvPort, atomPort, inputPort, outputPort, connectionOptional, minimumSize, requiredOption, timePosition, stateInterface })
            lilv_node_free (node);
        lilv_world_free (lilv);
    }

    LV2_URID id (const char* uri)
    {
        const std::lock_guard<std::mutex> hold (uridLock);
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        uris.emplace_back (uri);
        const auto next = static_cast<LV2_URID> (uris.size());
        ids.emplace (uri, next);
        return next;
    }

    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<World*> (handle)->id (uri);
    }

    static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<World*> (handle);
        const std::lock_guard<std::mutex> hold (self.uridLock);
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }

    const LilvPlugin* find (const char* uri) const
    {
        LilvNode* node = lilv_new_uri (lilv, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (lilv), node);
        lilv_node_free (node);
        return plugin;
    }

    PortKind kindOf (const LilvPlugin* plugin, const LilvPort* port) const
    {
        const bool in = lilv_port_is_a (plugin, port, inputPort);
        const bool out = lilv_port_is_a (plugin, port, outputPort);
        if (in == out)
            return PortKind::unknown;
        if (lilv_port_is_a (plugin, port, audioPort))
            return in ? PortKind::audioIn : PortKind::audioOut;
        if (lilv_port_is_a (plugin, port, controlPort))
            return in ? PortKind::controlIn : PortKind::controlOut;
        if (lilv_port_is_a (plugin, port, atomPort))
            return in ? PortKind::atomIn : PortKind::atomOut;
        if (lilv_port_is_a (plugin, port, cvPort))
            return in ? PortKind::cvIn : PortKind::cvOut;
        return PortKind::unknown;
    }

    /** The atom port's buffer size in bytes: what the plug-in asks for, at least atomCapacity. */
    uint32_t capacityOf (const LilvPlugin* plugin, const LilvPort* port) const
    {
        uint32_t capacity = atomCapacity;
        if (LilvNodes* sizes = lilv_port_get_value (plugin, port, minimumSize))
        {
            const LilvNode* size = lilv_nodes_get_first (sizes);
            if (size != nullptr && lilv_node_is_int (size))
                capacity = std::max (capacity, static_cast<uint32_t> (std::max (0, lilv_node_as_int (size))));
            lilv_nodes_free (sizes);
        }
        return (capacity + 7u) & ~7u;
    }
};

//==============================================================================
struct PeerChain::Instance
{
    World& world;
    const LilvPlugin* plugin;
    LilvInstance* lilv = nullptr;
    bool active = false;

    std::vector<float> controls; // one per port: the values of control inputs, dummies for outputs

    struct AtomBuffer
    {
        bool input;
        bool followsTransport; // an input that takes time:Position
        uint32_t capacity; // bytes, the atom header included
        std::vector<uint64_t> memory; // 8-byte aligned, as atoms are
        LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (memory.data()); }
    };
    std::vector<AtomBuffer> atoms;
    std::vector<std::vector<float>> cv;
    LV2_URID sequenceType = 0, chunkType = 0, positionType = 0, frameKey = 0, speedKey = 0;
    bool transportStarted = false;
    LV2_Atom_Forge forge {};

    // The worker: jobs run at once, on the thread that schedules them; their
    // answers wait here (size, then the bytes, padded to 8) for the end of the block.
    const LV2_Worker_Interface* worker = nullptr;
    LV2_Worker_Schedule schedule { this, &scheduleWork };
    std::vector<uint8_t> jobsBeforeStart, answers, delivering;

    // The options and features handed over at instantiation.
    int32_t nominalLength = 0, maxLength = 0, minLength = 1, sequenceSize = static_cast<int32_t> (atomCapacity);
    float rate = 0.0f;
    LV2_Options_Option options[6] {};
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {}, scheduleFeature {};
    const LV2_Feature* features[6] {};

    Instance (World& w, const LilvPlugin* p)
        : world (w)
        , plugin (p)
    {
    }

    ~Instance()
    {
        if (active)
            lilv_instance_deactivate (lilv);
        if (lilv != nullptr)
            lilv_instance_free (lilv);
    }

    std::string instantiate (double sampleRate, int blockLength)
    {
        nominalLength = maxLength = blockLength;
        rate = static_cast<float> (sampleRate);
        const LV2_URID intType = world.id (LV2_ATOM__Int);
        const auto option = [&] (const char* key, LV2_URID type, const void* value)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, world.id (key), sizeof (int32_t), type, value };
        };
        options[0] = option (LV2_BUF_SIZE__nominalBlockLength, intType, &nominalLength);
        options[1] = option (LV2_BUF_SIZE__maxBlockLength, intType, &maxLength);
        options[2] = option (LV2_BUF_SIZE__minBlockLength, intType, &minLength);
        options[3] = option (LV2_BUF_SIZE__sequenceSize, intType, &sequenceSize);
        options[4] = option (LV2_PARAMETERS__sampleRate, world.id (LV2_ATOM__Float), &rate);
        options[5] = LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        mapFeature = { LV2_URID__map, &world.map };
        unmapFeature = { LV2_URID__unmap, &world.unmap };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        scheduleFeature = { LV2_WORKER__schedule, &schedule };
        features[0] = &mapFeature;
        features[1] = &unmapFeature;
        features[2] = &optionsFeature;
        features[3] = &boundedFeature;
        features[4] = &scheduleFeature;
        features[5] = nullptr;

        sequenceType = world.id (LV2_ATOM__Sequence);
        chunkType = world.id (LV2_ATOM__Chunk);
        positionType = world.id (LV2_TIME__Position);
        frameKey = world.id (LV2_TIME__frame);
        speedKey = world.id (LV2_TIME__speed);
        answers.reserve (1 << 16);
        delivering.reserve (1 << 16);

        lilv = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (lilv == nullptr)
            return "could not be instantiated at " + std::to_string (static_cast<int> (sampleRate)) + " Hz";

        worker = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (lilv, LV2_WORKER__interface));

        // Jobs scheduled while the plug-in was being made run now that its worker is known.
        for (size_t at = 0; at < jobsBeforeStart.size();)
        {
            uint32_t size = 0;
            std::memcpy (&size, jobsBeforeStart.data() + at, sizeof size);
            scheduleWork (this, size, jobsBeforeStart.data() + at + 8);
            at += 8 + ((size + 7u) & ~7u);
        }
        jobsBeforeStart.clear();
        return {};
    }

    /** Connects every port: audio to the chain's buffers, the rest to our own. */
    void connect (const std::vector<float>& defaults, float* const audioIn[2], float* const audioOut[2], int blockLength)
    {
        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        controls = defaults;
        atoms.clear();
        atoms.reserve (numPorts);
        cv.clear();
        cv.reserve (numPorts);
        int ins = 0, outs = 0;
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            void* where = nullptr;
            switch (world.kindOf (plugin, port))
            {
                case PortKind::audioIn:
                    where = audioIn[std::min (ins++, 1)];
                    break;
                case PortKind::audioOut:
                    where = audioOut[std::min (outs++, 1)];
                    break;
                case PortKind::controlIn:
                case PortKind::controlOut:
                    where = &controls[i];
                    break;
                case PortKind::atomIn:
                case PortKind::atomOut:
                {
                    const uint32_t capacity = world.capacityOf (plugin, port);
                    const bool input = lilv_port_is_a (plugin, port, world.inputPort);
                    const bool transport = input && lilv_port_supports_event (plugin, port, world.timePosition);
                    atoms.push_back ({ input, transport, capacity, std::vector<uint64_t> (capacity / 8u, 0) });
                    where = atoms.back().memory.data();
                    break;
                }
                case PortKind::cvIn:
                case PortKind::cvOut:
                    cv.emplace_back (static_cast<size_t> (blockLength), 0.0f);
                    where = cv.back().data();
                    break;
                case PortKind::unknown:
                    break; // connection optional: checked before
            }
            lilv_instance_connect_port (lilv, i, where);
        }
        transportStarted = false;
        lv2_atom_forge_init (&forge, &world.map);
        resetAtoms();
    }

    /** Gives the plug-in the values of its saved state, before it is activated. */
    std::string restore (const std::vector<PeerStateValue>& values)
    {
        const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (lilv, LV2_STATE__interface));
        if (state == nullptr || state->restore == nullptr)
            return "has no state to restore";
        for (const auto& v : values)
            stateValues.push_back ({ world.id (v.key), v.value });
        const LV2_Feature* const stateFeatures[] = { &mapFeature, &unmapFeature, nullptr };
        const auto status = state->restore (lilv_instance_get_handle (lilv), &retrieve, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, stateFeatures);
        return status == LV2_STATE_SUCCESS ? std::string() : "refused its state";
    }

    struct StoredValue
    {
        LV2_URID key;
        int32_t value;
    };
    std::vector<StoredValue> stateValues;

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Instance*> (handle);
        for (const auto& v : self.stateValues)
        {
            if (v.key == key)
            {
                *size = sizeof (int32_t);
                *type = self.world.id (LV2_ATOM__Int);
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return &v.value;
            }
        }
        return nullptr;
    }

    /** Empty input sequences (but for the transport's start in the first
        block); output sequences offer their whole capacity again. */
    void resetAtoms()
    {
        for (auto& a : atoms)
        {
            auto* seq = a.sequence();
            if (a.input)
            {
                seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
                seq->atom.type = sequenceType;
                seq->body.unit = 0;
                seq->body.pad = 0;
                if (a.followsTransport && ! transportStarted)
                    writeTransportStart (a);
            }
            else
            {
                seq->atom.size = a.capacity - static_cast<uint32_t> (sizeof (LV2_Atom));
                seq->atom.type = chunkType;
            }
        }
    }

    /** A time:Position at the block's first frame: frame 0, rolling at speed 1. */
    void writeTransportStart (AtomBuffer& a)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (a.memory.data()), a.capacity);
        LV2_Atom_Forge_Frame sequence, position;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &position, 0, positionType);
        lv2_atom_forge_key (&forge, frameKey);
        lv2_atom_forge_long (&forge, 0);
        lv2_atom_forge_key (&forge, speedKey);
        lv2_atom_forge_float (&forge, 1.0f);
        lv2_atom_forge_pop (&forge, &position);
        lv2_atom_forge_pop (&forge, &sequence);
    }

    void run (int numFrames)
    {
        resetAtoms();
        lilv_instance_run (lilv, static_cast<uint32_t> (numFrames));
        transportStarted = true;
        if (worker == nullptr)
            return;

        // Answers to jobs that were asked for in this block, then the end of the block.
        delivering.swap (answers);
        for (size_t at = 0; at < delivering.size();)
        {
            uint32_t size = 0;
            std::memcpy (&size, delivering.data() + at, sizeof size);
            if (worker->work_response != nullptr)
                worker->work_response (lilv_instance_get_handle (lilv), size, delivering.data() + at + 8);
            at += 8 + ((size + 7u) & ~7u);
        }
        delivering.clear();
        if (worker->end_run != nullptr)
            worker->end_run (lilv_instance_get_handle (lilv));
    }

    static void append (std::vector<uint8_t>& queue, uint32_t size, const void* data)
    {
        const size_t at = queue.size();
        queue.resize (at + 8 + ((size + 7u) & ~7u), 0);
        std::memcpy (queue.data() + at, &size, sizeof size);
        if (size > 0)
            std::memcpy (queue.data() + at + 8, data, size);
    }

    static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto& self = *static_cast<Instance*> (handle);
        if (self.lilv == nullptr)
        {
            append (self.jobsBeforeStart, size, data);
            return LV2_WORKER_SUCCESS;
        }
        if (self.worker == nullptr || self.worker->work == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        return self.worker->work (lilv_instance_get_handle (self.lilv), &respond, handle, size, data);
    }

    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        append (static_cast<Instance*> (handle)->answers, size, data);
        return LV2_WORKER_SUCCESS;
    }
};

//==============================================================================
PeerChain::PeerChain()
    : world (std::make_unique<World>())
{
}

PeerChain::~PeerChain() { release(); }

std::string PeerChain::check (const std::vector<PeerStage>& stages)
{
    for (const auto& stage : stages)
    {
        const LilvPlugin* plugin = world->find (stage.uri);
        if (plugin == nullptr)
            return std::string ("the plug-in ") + stage.uri + " is not installed (Debian package " + stage.package + ")";

        LilvNode* nameNode = lilv_plugin_get_name (plugin);
        const std::string name = std::string (nameNode != nullptr ? lilv_node_as_string (nameNode) : stage.uri) + " (" + stage.uri + ")";
        lilv_node_free (nameNode);

        std::string missing;
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        LILV_FOREACH (nodes, i, required)
        {
            const char* feature = lilv_node_as_uri (lilv_nodes_get (required, i));
            if (missing.empty() && ! isOneOf (feature, givenFeatures, std::size (givenFeatures)))
                missing = feature;
        }
        lilv_nodes_free (required);
        if (! missing.empty())
            return name + " needs the LV2 feature " + missing + ", which this host does not give";

        LilvNodes* requiredOptions = lilv_world_find_nodes (world->lilv, lilv_plugin_get_uri (plugin), world->requiredOption, nullptr);
        LILV_FOREACH (nodes, i, requiredOptions)
        {
            const char* option = lilv_node_as_uri (lilv_nodes_get (requiredOptions, i));
            if (missing.empty() && ! isOneOf (option, givenOptions, std::size (givenOptions)))
                missing = option;
        }
        lilv_nodes_free (requiredOptions);
        if (! missing.empty())
            return name + " needs the option " + missing + ", which this host does not give";

        int audioIns = 0, audioOuts = 0;
        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const auto kind = world->kindOf (plugin, port);
            audioIns += kind == PortKind::audioIn ? 1 : 0;
            audioOuts += kind == PortKind::audioOut ? 1 : 0;
            if (kind == PortKind::unknown && ! lilv_port_has_property (plugin, port, world->connectionOptional))
                return name + " has a port of a type this host cannot connect: " + lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        }
        if (! stage.state.empty() && ! lilv_plugin_has_extension_data (plugin, world->stateInterface))
            return name + " has no state for the values the chain gives it";
        if (audioIns != 2 || audioOuts != 2)
            return name + " has " + std::to_string (audioIns) + " audio inputs and " + std::to_string (audioOuts) + " outputs; the chain takes stereo plug-ins only";

        std::vector<float> mins (numPorts), maxs (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), nullptr);
        for (const auto& control : stage.controls)
        {
            LilvNode* symbol = lilv_new_string (world->lilv, control.symbol);
            const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
            lilv_node_free (symbol);
            if (port == nullptr || world->kindOf (plugin, port) != PortKind::controlIn)
                return name + " has no control input \"" + control.symbol + "\"";
            const uint32_t i = lilv_port_get_index (plugin, port);
            if (control.value < mins[i] || control.value > maxs[i])
                return name + ": " + control.symbol + " = " + std::to_string (control.value) + " is outside its range";
        }
    }
    return {};
}

std::string PeerChain::prepare (const std::vector<PeerStage>& stages, double sampleRate, int maxBlockLength)
{
    release();
    if (auto problem = check (stages); ! problem.empty())
        return problem;

    maxBlock = maxBlockLength;
    for (auto& b : buffers)
        b.assign (static_cast<size_t> (maxBlock), 0.0f);

    for (size_t s = 0; s < stages.size(); ++s)
    {
        const LilvPlugin* plugin = world->find (stages[s].uri);
        auto instance = std::make_unique<Instance> (*world, plugin);
        if (auto problem = instance->instantiate (sampleRate, maxBlock); ! problem.empty())
        {
            release();
            return std::string (stages[s].uri) + " " + problem;
        }

        // The defaults (else the minimum, else 0), then the stage's own values.
        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), nullptr, defaults.data());
        for (uint32_t i = 0; i < numPorts; ++i)
            if (std::isnan (defaults[i]))
                defaults[i] = std::isnan (mins[i]) ? 0.0f : mins[i];
        for (const auto& control : stages[s].controls)
        {
            LilvNode* symbol = lilv_new_string (world->lilv, control.symbol);
            defaults[lilv_port_get_index (plugin, lilv_plugin_get_port_by_symbol (plugin, symbol))] = control.value;
            lilv_node_free (symbol);
        }

        // Stage s reads one stereo pair and writes the other; the next reads that.
        const size_t from = 2 * (s % 2), to = 2 * ((s + 1) % 2);
        float* const in[2] = { buffers[from].data(), buffers[from + 1].data() };
        float* const out[2] = { buffers[to].data(), buffers[to + 1].data() };
        instance->connect (defaults, in, out, maxBlock);
        if (! stages[s].state.empty())
        {
            if (auto problem = instance->restore (stages[s].state); ! problem.empty())
            {
                release();
                return std::string (stages[s].uri) + " " + problem;
            }
        }
        lilv_instance_activate (instance->lilv);
        instance->active = true;
        instances.push_back (std::move (instance));
    }
    return {};
}

void PeerChain::process (float* left, float* right, int numFrames)
{
    const FlushDenormals flush;
    const size_t last = 2 * (instances.size() % 2);
    for (int offset = 0; offset < numFrames; offset += maxBlock)
    {
        const int n = std::min (maxBlock, numFrames - offset);
        const auto bytes = sizeof (float) * static_cast<size_t> (n);
        std::memcpy (buffers[0].data(), left + offset, bytes);
        std::memcpy (buffers[1].data(), right + offset, bytes);
        for (auto& instance : instances)
            instance->run (n);
        std::memcpy (left + offset, buffers[last].data(), bytes);
        std::memcpy (right + offset, buffers[last + 1].data(), bytes);
    }
}

void PeerChain::release() { instances.clear(); }

} // namespace kalvo::bench
