// Everything the shell layer offers: path functions, folder search, code
// pages, the thread's last error, and the resolution of system paths.
#pragma once

#include "platform/shell/code_page.h"
#include "platform/shell/find_file.h"
#include "platform/shell/last_error.h"
#include "platform/shell/os_path.h"
#include "platform/shell/path_functions.h"
