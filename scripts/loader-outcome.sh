#!/usr/bin/env bash
# Sourced: what the exit status of loader.exe in auto mode (a file on its
# command line) says about the load. The table is the README's.
describe_loader_status() { # STATUS
  case $1 in
    0) echo "the receiver reported completion" ;;
    10) echo "the receiver fell silent (External Error Occurred!)" ;;
    11) echo "the port could not be opened (Initializing Failed!)" ;;
    12) echo "the file is missing or cannot be opened" ;;
    13) echo "a block of the file could not be read (Error : Reading is fail.)" ;;
    14) echo "the receiver asked for a block past the end of the file (Error : File size is over.)" ;;
    15) echo "stopped with Stop and Exit before the receiver reported completion" ;;
    *) echo "loader.exe ended abnormally" ;;
  esac
}
