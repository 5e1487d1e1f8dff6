# The content pipeline: every .nut below a folder is compiled by the project's own `sq -c` into a
# .cnut at the same relative path below the output folder.

# vel_content_output(SOURCE SOURCE_DIR OUTPUT_DIR FROM TO): for a source below SOURCE_DIR, sets in the
# caller `rel` (its path below SOURCE_DIR), `out` (the same path below OUTPUT_DIR, the ending .FROM
# replaced by .TO) and `out_folder` (the folder of `out`).
function(vel_content_output src src_dir out_dir from to)
  file(RELATIVE_PATH r ${src_dir} ${src})
  string(REGEX REPLACE "\\.${from}$" ".${to}" r_out ${r})
  get_filename_component(folder ${out_dir}/${r_out} DIRECTORY)
  set(rel ${r} PARENT_SCOPE)
  set(out ${out_dir}/${r_out} PARENT_SCOPE)
  set(out_folder ${folder} PARENT_SCOPE)
endfunction()

# vel_compile_scripts(TARGET SOURCE_DIR OUTPUT_DIR): an always-built target that keeps OUTPUT_DIR
# up to date with SOURCE_DIR's scripts.
function(vel_compile_scripts target src_dir out_dir)
  file(GLOB_RECURSE nuts CONFIGURE_DEPENDS ${src_dir}/*.nut)
  set(outs "")
  foreach(nut ${nuts})
    vel_content_output(${nut} ${src_dir} ${out_dir} nut cnut)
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

# The bundled sounds and images are rendered at build time from small text sources beside the
# scripts, so the repository holds no binary media:
# - NAME.notes: a music track, one note a line, "NOTE SECONDS" (a note name such as C4, or "r" for a
#   rest), rendered by sox into NAME.ogg (Ogg Vorbis, the music player's extension);
# - NAME.se: one line of sox synth arguments, rendered into NAME.wav;
# - NAME.recipe: one line of ImageMagick arguments drawing the image, "@FONT@" standing for the
#   system's Japanese font, rendered by convert-im6.q16 into NAME.png. A file image's alpha comes
#   from the green of the image named after it with "_a" (e.g. cursor.png_a.recipe for the image
#   "cursor.png"), never from the colour image's own alpha;
# - NAME.prp: sound-effect property files, copied.
# Every track and effect is 44100 Hz stereo, so intro and loop of a piece always match.
set(VEL_MEDIA_RATE 44100)
set(VEL_MEDIA_CHANNELS 2)
set(VEL_MEDIA_FONT /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf)

# vel_render_media(TARGET SOURCE_DIR OUTPUT_DIR)
function(vel_render_media target src_dir out_dir)
  find_program(VEL_SOX sox REQUIRED)
  find_program(VEL_CONVERT convert-im6.q16 REQUIRED)
  set(outs "")
  file(GLOB_RECURSE notes CONFIGURE_DEPENDS ${src_dir}/*.notes)
  foreach(src ${notes})
    vel_content_output(${src} ${src_dir} ${out_dir} notes ogg)
    file(STRINGS ${src} lines REGEX "^[A-Ga-gr]")
    set(inputs "")
    foreach(line ${lines})
      string(REGEX MATCHALL "[^ \t]+" f "${line}")
      list(GET f 0 note)
      list(GET f 1 length)
      if(note STREQUAL "r")
        set(gen "|${VEL_SOX} -n -r ${VEL_MEDIA_RATE} -c ${VEL_MEDIA_CHANNELS} -p trim 0 ${length}")
      else()
        set(gen "|${VEL_SOX} -n -r ${VEL_MEDIA_RATE} -c ${VEL_MEDIA_CHANNELS} -p synth ${length} triangle ${note} fade 0 ${length} 0.04 vol 0.5")
      endif()
      list(APPEND inputs "${gen}")
    endforeach()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_folder}
      COMMAND ${VEL_SOX} -r ${VEL_MEDIA_RATE} -c ${VEL_MEDIA_CHANNELS} ${inputs} ${out}
      DEPENDS ${src} COMMENT "Rendering music ${rel}" VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  file(GLOB_RECURSE effects CONFIGURE_DEPENDS ${src_dir}/*.se)
  foreach(src ${effects})
    vel_content_output(${src} ${src_dir} ${out_dir} se wav)
    file(STRINGS ${src} line LIMIT_COUNT 1)
    separate_arguments(args UNIX_COMMAND "${line}")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_folder}
      COMMAND ${VEL_SOX} -n -r ${VEL_MEDIA_RATE} -c ${VEL_MEDIA_CHANNELS} -b 16 ${out} synth ${args}
      DEPENDS ${src} COMMENT "Rendering effect ${rel}" VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  file(GLOB_RECURSE recipes CONFIGURE_DEPENDS ${src_dir}/*.recipe)
  foreach(src ${recipes})
    vel_content_output(${src} ${src_dir} ${out_dir} recipe png)
    file(READ ${src} line)
    string(REPLACE "@FONT@" "${VEL_MEDIA_FONT}" line "${line}")
    string(STRIP "${line}" line)
    separate_arguments(args UNIX_COMMAND "${line}")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_folder}
      COMMAND ${VEL_CONVERT} ${args} -define png:exclude-chunks=date,time +set date:create +set date:modify PNG32:${out}
      DEPENDS ${src} COMMENT "Drawing image ${rel}" VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  file(GLOB_RECURSE props CONFIGURE_DEPENDS ${src_dir}/*.prp)
  foreach(src ${props})
    file(RELATIVE_PATH rel ${src_dir} ${src})
    set(out ${out_dir}/${rel})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${src} ${out}
      DEPENDS ${src} COMMENT "Copying ${rel}" VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outs})
endfunction()

# vel_build_models(TARGET SOURCE_DIR OUTPUT_DIR): an always-built target that builds every NAME.json
# of SOURCE_DIR into OUTPUT_DIR/NAME.dgo (`veltool model build`) and every NAME.texrecipe (one line
# of ImageMagick arguments drawing a square picture) into OUTPUT_DIR/NAME.dgt (`veltool texture
# build`), the picture passing through the build folder as a PNG.
function(vel_build_models target src_dir out_dir)
  find_program(VEL_CONVERT convert-im6.q16 REQUIRED)
  set(outs "")
  set(png_dir ${CMAKE_CURRENT_BINARY_DIR}/model-pictures)
  file(GLOB docs CONFIGURE_DEPENDS ${src_dir}/*.json)
  foreach(src ${docs})
    get_filename_component(name ${src} NAME_WE)
    set(out ${out_dir}/${name}.dgo)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND $<TARGET_FILE:veltool> model build ${src} ${out}
      DEPENDS ${src} veltool COMMENT "Building model ${name}" VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  file(GLOB recipes CONFIGURE_DEPENDS ${src_dir}/*.texrecipe)
  foreach(src ${recipes})
    get_filename_component(name ${src} NAME_WE)
    set(png ${png_dir}/${name}.png)
    set(out ${out_dir}/${name}.dgt)
    file(READ ${src} line)
    string(STRIP "${line}" line)
    separate_arguments(args UNIX_COMMAND "${line}")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${png_dir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${VEL_CONVERT} ${args} -define png:exclude-chunks=date,time +set date:create +set date:modify PNG24:${png}
      COMMAND $<TARGET_FILE:veltool> texture build ${png} ${out}
      DEPENDS ${src} veltool COMMENT "Building texture ${name}" VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outs})
endfunction()
