# The library's layers, lowest first, and the files each one holds. A file
# may include its own layer and the layers below it, never one above: the
# engines compute without the fronts, the fronts analyse without the file
# readers, and so on.
#
#   foundation  errors and the exceptions, values, categories, arguments,
#               regular expressions, random numbers, console rendering and
#               printing, logging, the small shared helpers (src/detail) and
#               the core vocabulary (constants, types, enumerations,
#               containers, terms, matrix)
#   frame       the data-frame engine
#   core        the design, the sample, the questionnaire, the utilities, the
#               accessor registry
#   records     the result records and the value types that the engines and
#               the fronts share (Estimate, Table, TTest, the wrangling
#               specifications, size values, weighting types, sample sizes)
#   engine      the numeric engines (src/engine, except its file engine)
#   fronts      the analysis fronts (estimation, categorical, regression,
#               evaluation, selection, weighting, wrangling, size, singleton,
#               describe) and the accessor methods that lead to them
#   io          files and data sets (io, the file engine, datasets, DuckDB)
#   root        start-up, the command line, the umbrella headers, the version
#
# Paths are matched relative to include/oru/ or src/; the first rule whose
# prefix starts the path gives its layer. This file is read both by the build
# (which compiles each layer into its own object library) and by the include
# check (cmake/check_layers.cmake), so the two never disagree.

set(ORU_LAYERS foundation frame core records engine fronts io root)

set(ORU_LAYER_RULES
  # Named files that sit in a folder of another layer.
  "core/constants.=foundation" "core/types.=foundation" "core/enumerations.=foundation"
  "core/containers.=foundation" "core/terms.=foundation" "core/matrix.=foundation"
  "core/accessors.hpp=fronts" "core/singleton.=fronts" "core/describe=fronts"
  "estimation/estimate=records" "categorical/table.=records" "categorical/ttest.=records"
  "wrangling/specs.=records" "size/values.=records" "weighting/types.=records"
  "selection/sample_size.=records"
  "categorical/table_access.=records" "categorical/table_display.=records"
  "categorical/ttest_render_blocks.=records" "core/singleton_access.=fronts" "startup_steps.=root"
  "engine/io/=io"
  "core.hpp=root"
  # Folders and files at the top.
  "error.=foundation" "exceptions.=foundation" "value.=foundation" "category.=foundation"
  "arg.=foundation" "regex.=foundation" "regex/=foundation" "rng/=foundation"
  "ui/=foundation" "logging/=foundation" "errors/=foundation"
  "detail/=foundation"
  "frame/=frame"
  "core/=core" "questionnaire/=core" "utils/=core" "extensions.=core"
  "engine/=engine"
  "estimation/=fronts" "categorical/=fronts" "regression/=fronts" "evaluation/=fronts"
  "selection/=fronts" "weighting/=fronts" "wrangling/=fronts" "size/=fronts"
  "io/=io" "datasets/=io" "platform/=io"
  "oru.=root" "oru_init.=root" "cli.=root" "version.=root")

# Sets `out` to the layer of `rel` (a path relative to include/oru/ or src/),
# or to "" when no rule covers it.
function(oru_layer_of rel out)
  foreach(rule IN LISTS ORU_LAYER_RULES)
    string(FIND "${rule}" "=" eq)
    string(SUBSTRING "${rule}" 0 ${eq} prefix)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${rule}" ${from} -1 layer)
    string(FIND "${rel}" "${prefix}" at)
    if(at EQUAL 0)
      set(${out} "${layer}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Sets `out` to the path of `file` relative to include/oru/ or src/ under `root`.
function(oru_layer_path root file out)
  foreach(base IN ITEMS "${root}/include/oru/" "${root}/src/")
    string(LENGTH "${base}" n)
    string(SUBSTRING "${file}" 0 ${n} head)
    if(head STREQUAL base)
      string(SUBSTRING "${file}" ${n} -1 rel)
      set(${out} "${rel}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The extensions of the library's headers, sources and included fragments.
set(ORU_LAYER_EXTENSIONS h hh hpp hxx ipp inc inl tpp c cc cpp cxx)

# Sets `out` to the library's headers, sources and included fragments under
# `root`, in a stable order. In a project (not a script) a file added or
# removed reconfigures the build.
function(oru_layer_files root out)
  set(globs "")
  foreach(ext IN LISTS ORU_LAYER_EXTENSIONS)
    list(APPEND globs "${root}/include/oru/*.${ext}" "${root}/src/*.${ext}")
  endforeach()
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${globs})
  else()
    file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${globs})
  endif()
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
