#include "app/app.h"

int main(int argc, char** argv) { return krx::app::contrast_adjust(argc, argv, nullptr); }
