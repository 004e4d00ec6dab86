#pragma once
#define VESK_API extern "C" __attribute__((visibility("default")))
