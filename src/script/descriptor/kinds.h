#pragma once

#include "keys/destination.h"
#include "script/descriptor/descriptor_impl.h"
#include "script/miniscript/miniscript.h"

#include <vector>

/// One function for each kind of descriptor. It is for their callers to see to it that a kind is used only where it
/// may stand, and with keys that are valid there.
namespace descriptor {

/// A tapscript leaf is `xonly`.
DescriptorPtr MakePK(KeyPtr key, bool xonly);
DescriptorPtr MakePKH(KeyPtr key);
DescriptorPtr MakeWPKH(KeyPtr key);
DescriptorPtr MakeCombo(KeyPtr key);
DescriptorPtr MakeRawTR(KeyPtr output_key);
DescriptorPtr MakeUnused(KeyPtr key);

DescriptorPtr MakeMultisig(int threshold, KeyList keys, bool sorted);
DescriptorPtr MakeMultiA(int threshold, KeyList keys, bool sorted);
/// The key numbers of `node` are indices into `keys`.
DescriptorPtr MakeMiniscript(KeyList keys, miniscript::Node node);

DescriptorPtr MakeSH(DescriptorPtr redeem_script);
DescriptorPtr MakeWSH(DescriptorPtr witness_script);
/// `leaves` are in depth-first order, and `depths` has the depth of each.
DescriptorPtr MakeTR(KeyPtr internal_key, DescriptorList leaves, std::vector<int> depths);

DescriptorPtr MakeAddress(CTxDestination destination);
DescriptorPtr MakeRaw(CScript script);

} // namespace descriptor
