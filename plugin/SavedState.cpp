/*
 * Turns the bytes a host hands back into a plug-in state, and a state back into bytes. parse
 * accepts bytes only once they form a complete value tree of this plug-in's type whose learned
 * values and parameter values are all finite, then keeps a deep copy. Each with* method returns a
 * changed copy and leaves the state it was called on as it was. gainDb and tiltDb hold the stored
 * learned values within a learn's limits, and withDefaultsFor fills in any parameter the saved
 * tree lacks.
 */
#include "SavedState.h"

#include "Params.h"
#include "Product.h"
#include "StateValidation.h"

#include <algorithm>
#include <cmath>

namespace zor
{
namespace
{
constexpr const char* gainKey = "computedGainDb";
constexpr const char* tiltKey = "computedTiltDb";
constexpr const char* askedCeilingKey = "askedCeilingDb";
// A parameter's node and its properties, as JUCE's parameter state writes them.
constexpr const char* parameterType = "PARAM";
constexpr const char* idKey = "id";
constexpr const char* valueKey = "value";

// A missing key reads as 0, so a state saved without learned values plays with no gain and no
// tilt.
double stored (const juce::ValueTree& tree, const char* key)
{
    return static_cast<double> (tree.getProperty (key, 0.0));
}

// Symmetric about zero: a stored gain of 25 with a limit of 18 plays as 18, and -30 plays as -18.
float heldWithin (double value, float limit)
{
    return static_cast<float> (std::clamp (value, -static_cast<double> (limit), static_cast<double> (limit)));
}

juce::String notFinite (const juce::String& what, double value)
{
    return "its " + what + " is " + (std::isnan (value) ? "not a number" : "infinite") + "; not a usable saved state";
}

// A parameter's id as the file spells it, where it is fit to print on one line.
juce::String parameterName (const juce::ValueTree& child)
{
    const auto id = child.getProperty (idKey).toString();
    // A file's id is quoted only when it is short and plain, so an odd id cannot break the
    // one-line message.
    const auto printable = id.isNotEmpty() && id.length() <= 32
        && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
    return printable ? "\"" + id + "\" value" : juce::String ("parameter value");
}

juce::String whyNotUsable (const juce::ValueTree& tree)
{
    if (! tree.hasType (SavedState::type))
        return "a value tree of another kind, not a state saved by this plug-in";

    // A NaN passes every range's clamping and would reach the audio thread.
    const std::pair<const char*, const char*> learned[] = { { gainKey, "learned gain" },
                                                            { tiltKey, "learned tilt" },
                                                            { askedCeilingKey, "asked ceiling" } };
    // The first value that fails is the one reported; an absent learned key reads as 0 and passes.
    for (const auto& [key, what] : learned)
        if (const auto value = stored (tree, key); ! std::isfinite (value))
            return notFinite (what, value);
    // Only children that carry a value property are checked, whatever their type.
    for (const auto& child : tree)
        if (child.hasProperty (valueKey))
            if (const auto value = static_cast<double> (child.getProperty (valueKey)); ! std::isfinite (value))
                return notFinite (parameterName (child), value);
    return {};
}

// The node of parameter `id` in `tree`, appended where there is none.
juce::ValueTree parameterNode (juce::ValueTree& tree, const juce::String& id)
{
    // Matched by the id property alone, on a child of any type.
    auto node = tree.getChildWithProperty (idKey, id);
    if (! node.isValid())
    {
        node = juce::ValueTree (parameterType);
        node.setProperty (idKey, id, nullptr);
        tree.appendChild (node, nullptr);
    }
    return node;
}
} // namespace

ParsedState SavedState::parse (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return { std::nullopt, "empty, not a state saved by this plug-in" };
    // The tree is read only once the bytes pass this check.
    if (! isCompleteValueTree (data, size))
        return { std::nullopt, "not a state saved by this plug-in" };
    const auto tree = juce::ValueTree::readFromData (data, size);
    if (auto why = whyNotUsable (tree); why.isNotEmpty())
        return { std::nullopt, why };
    return { SavedState (tree), {} };
}

// A deep copy: edits to the caller's tree never reach this state.
SavedState::SavedState (const juce::ValueTree& parameters)
    : tree (parameters.createCopy())
{
}

double SavedState::storedGainDb() const { return stored (tree, gainKey); }
double SavedState::storedTiltDb() const { return stored (tree, tiltKey); }
float SavedState::gainDb() const { return heldWithin (storedGainDb(), product::maxLearnedGainDb); }
float SavedState::tiltDb() const { return heldWithin (storedTiltDb(), product::maxLearnedTiltDb); }

std::optional<double> SavedState::askedCeilingDb() const
{
    if (! tree.hasProperty (askedCeilingKey))
        return std::nullopt;
    return stored (tree, askedCeilingKey);
}

juce::ValueTree SavedState::parameters() const { return tree.createCopy(); }

SavedState SavedState::withProperty (const char* key, double value) const
{
    // The copy first shares the tree; createCopy before setProperty keeps the original state
    // unchanged.
    auto changed = *this;
    changed.tree = tree.createCopy();
    changed.tree.setProperty (key, value, nullptr);
    return changed;
}

SavedState SavedState::withLearnedGain (float gainDb) const { return withProperty (gainKey, gainDb); }
SavedState SavedState::withLearnedTilt (float tiltDb) const { return withProperty (tiltKey, tiltDb); }
SavedState SavedState::withAskedCeiling (float ceilingDb) const { return withProperty (askedCeilingKey, ceilingDb); }

SavedState SavedState::withParameter (const char* id, float value) const
{
    // Stored as the parameter would hold it, within its range and on its steps, so a ceiling asked
    // at -5 dBTP is stored as -3.
    const auto held = Params::heldValue (id, value);
    // An equal value already stored returns this state as it is, with no copy made.
    if (const auto node = tree.getChildWithProperty (idKey, juce::String (id)); node.hasProperty (valueKey)
        && juce::approximatelyEqual (static_cast<float> (node.getProperty (valueKey)), held))
        return *this;
    auto changed = *this;
    changed.tree = tree.createCopy();
    parameterNode (changed.tree, id).setProperty (valueKey, static_cast<double> (held), nullptr);
    return changed;
}

SavedState SavedState::withDefaultsFor (const juce::Array<juce::AudioProcessorParameter*>& parameters) const
{
    auto changed = *this;
    changed.tree = tree.createCopy();
    // Only ranged parameters without any node get their default, converted to plain units; a node
    // that exists is left as it is, even when it has no value.
    for (auto* parameter : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ! changed.tree.getChildWithProperty (idKey, ranged->paramID).isValid())
            parameterNode (changed.tree, ranged->paramID)
                .setProperty (valueKey, ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
    return changed;
}

juce::MemoryBlock SavedState::write() const
{
    juce::MemoryBlock bytes;
    {
        // The stream's scope ends before the block is returned, so the block holds everything it
        // wrote.
        juce::MemoryOutputStream stream (bytes, false);
        tree.writeToStream (stream);
    }
    return bytes;
}
} // namespace zor
