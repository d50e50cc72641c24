#include "decoder/decoder_run.hpp"

// Arguments are ignored: the decoder's input and output are fixed files.
int main() { return cw::run_decoder(); }
