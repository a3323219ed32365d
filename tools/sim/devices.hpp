#pragma once

// The run functions of the simulated devices; each takes the arguments after
// the device name and runs until SIGINT or SIGTERM.

int runModbusSim(int argc, char** argv);
int runMBusSim(int argc, char** argv);
int runBACnetSim(int argc, char** argv);
int runWMBusSim(int argc, char** argv);
