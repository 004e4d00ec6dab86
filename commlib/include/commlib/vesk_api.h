/* Marks a function that libvesk3260.so exports under its plain C name. The public headers
   declare their functions inside extern "C" guards, so they read as C and as C++. */
#pragma once

#define VESK_API __attribute__((visibility("default")))
