# The content pipeline: every .nut below a folder is compiled by the project's own `sq -c` into a
# .cnut at the same relative path below the output folder.

# vel_compile_scripts(TARGET SOURCE_DIR OUTPUT_DIR): an always-built target that keeps OUTPUT_DIR
# up to date with SOURCE_DIR's scripts.
function(vel_compile_scripts target src_dir out_dir)
  file(GLOB_RECURSE nuts CONFIGURE_DEPENDS ${src_dir}/*.nut)
  set(outs "")
  foreach(nut ${nuts})
    file(RELATIVE_PATH rel ${src_dir} ${nut})
    string(REGEX REPLACE "\\.nut$" ".cnut" rel_out ${rel})
    set(out ${out_dir}/${rel_out})
    get_filename_component(out_folder ${out} DIRECTORY)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_folder}
      COMMAND $<TARGET_FILE:sq> -c -o ${out} ${nut}
      DEPENDS ${nut} sq
      COMMENT "Compiling script ${rel}"
      VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outs})
endfunction()

# vel_pack_shaders(TARGET SOURCE_DIR OUTPUT): an always-built target that assembles every NAME.vsh
# of SOURCE_DIR and packs it as entry NAME of the container OUTPUT (`veltool shader pack`).
function(vel_pack_shaders target src_dir out)
  file(GLOB vshs CONFIGURE_DEPENDS ${src_dir}/*.vsh)
  get_filename_component(out_folder ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_folder}
    COMMAND $<TARGET_FILE:veltool> shader pack ${out} ${src_dir}
    DEPENDS ${vshs} veltool
    COMMENT "Packing the shaders of ${src_dir}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()
