#pragma once

class ArgsManager;

/// Gives options the values that other options imply, and logs each. It never changes one that the user has set.
void InitParameterInteraction(ArgsManager& args);
