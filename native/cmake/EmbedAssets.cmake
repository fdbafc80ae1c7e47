# kiru_embed_assets(<target> <folder> <symbol_prefix>)
#
# Creates the static library <target> holding an EmbeddedAssetTable of every
# file under <folder> (recursively, hidden files included, no filter). Each file
# is stored as one brotli stream; the streams are linked in as one blob through
# an assembler .incbin, never as a C array, so even a large folder compiles in
# moments. The library defines
#
#   const kiru::assets::EmbeddedAssetTable& <symbol_prefix>_asset_table();
#
# which callers declare with KIRU_DECLARE_ASSET_TABLE(<symbol_prefix>) from
# "shell/assets/embedded_assets.h". Distinct prefixes let several tables share a
# binary. The table is rebuilt whenever a file of the folder is added, removed
# or changed, and when the generator itself changes.
#
# Needs the host tool target `embed_assets` (native/tools) and the ASM language.
function(kiru_embed_assets target folder symbol_prefix)
  if(NOT symbol_prefix MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "kiru_embed_assets(${target}): the symbol prefix \"${symbol_prefix}\" is not a C identifier")
  endif()
  if(NOT TARGET embed_assets)
    message(FATAL_ERROR "kiru_embed_assets(${target}): the generator target embed_assets is not defined yet")
  endif()
  if(NOT CMAKE_ASM_COMPILER_LOADED)
    message(FATAL_ERROR "kiru_embed_assets(${target}): enable the ASM language in project()")
  endif()

  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${folder}")
    message(WARNING "kiru_embed_assets(${target}): ${folder} does not exist yet; the table stays empty until it does")
  endif()

  # Re-checked on every build: adding or removing a file re-runs the configure
  # step, which refreshes the dependency list below.
  file(GLOB_RECURSE asset_files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(out_cpp "${out_dir}/${symbol_prefix}_assets.cpp")
  set(out_asm "${out_dir}/${symbol_prefix}_assets.S")
  set(out_blob "${out_dir}/${symbol_prefix}_assets.bin")
  file(MAKE_DIRECTORY "${out_dir}")

  # Removing a file leaves every remaining dependency older than the outputs,
  # so the listing itself is a dependency; it is rewritten only when it changes.
  set(listing "${out_dir}/files.txt")
  list(JOIN asset_files "\n" listing_text)
  file(WRITE "${listing}.new" "${listing_text}\n")
  file(COPY_FILE "${listing}.new" "${listing}" ONLY_IF_DIFFERENT)

  list(LENGTH asset_files asset_count)
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_asm}" "${out_blob}"
    COMMAND embed_assets
            --folder "${folder}"
            --prefix "${symbol_prefix}"
            --cpp "${out_cpp}"
            --asm "${out_asm}"
            --blob "${out_blob}"
    DEPENDS embed_assets "${listing}" ${asset_files}
    COMMENT "Embedding ${asset_count} files of ${folder} as ${symbol_prefix}_asset_table()"
    VERBATIM)

  add_library(${target} STATIC "${out_cpp}" "${out_asm}")
  # The assembler pulls the blob in by name; CMake cannot see that dependency.
  set_source_files_properties("${out_asm}" PROPERTIES OBJECT_DEPENDS "${out_blob}")
  target_link_libraries(${target} PUBLIC kiru_core)
endfunction()
