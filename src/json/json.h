#pragma once
// The JSON module: Value, the strict text reader, checked raw text, the record readers and
// the writers.

#include "json/describe.h"
#include "json/raw.h"
#include "json/read.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"
