/*
 * Passes the command line and the embedded web asset table to kiru::run.
 */
#include "shell/assets/embedded_assets.h"
#include "app/run.h"

KIRU_DECLARE_ASSET_TABLE(kiru_web);

int main(int argc, char** argv) { kiru::run(argc, argv, kiru_web_asset_table()); }
