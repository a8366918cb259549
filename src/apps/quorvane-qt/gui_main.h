#pragma once

/// Runs the graphical program from its command line to its exit status. Called once, on the main thread.
int GuiMain(int argc, char* argv[]);
