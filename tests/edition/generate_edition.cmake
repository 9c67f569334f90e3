# Runs the edition check and generation alone: cmake -DZELVO_EDITION=FILE -DOUTPUT=DIR -P this.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ZelvoEdition.cmake)
zelvo_generate_edition("${OUTPUT}")
