// ostrel: fits linear mixed models by residual maximum likelihood.
#include "run/startup.h"

int main(int argc, char** argv) { return ostrel::ostrel_main(argc, argv); }
