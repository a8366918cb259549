#pragma once

#include <memory>

namespace interfaces {
class Init;
} // namespace interfaces

/// The graphical program's init object. It owns the node context, so it must be the first object made and the last
/// destroyed. The arguments are not read.
std::unique_ptr<interfaces::Init> MakeGuiInit(int argc, char* argv[]);
