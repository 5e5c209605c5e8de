/*
 * Runs zlib's callback-driven inflateBack over raw deflate data. In refills InBuf from Source and
 * Out passes each piece of output to Dest, and both report progress. An exception from either
 * stream is caught inside the callback, parked in the shared context and rethrown only after zlib
 * has been ended. The buffers are allocated and freed within each Inflate call.
 */
#include "RoViz/oqZlibUnpack.h"

#include <exception>

namespace {

// The state the two zlib callbacks share. An exception of a stream is kept here and raised
// again once zlib has returned: it never unwinds through zlib's frames.
struct TBackContext {
  TInflator* self;
  std::exception_ptr failure;
  bool shortWrite = false;
};

unsigned In(void* context, z_const unsigned char** buffer) {
  auto* c = static_cast<TBackContext*>(context);
  TInflator* self = c->self;
  try {
    // A result of 0 or less tells zlib that no input remains; the buffer pointer is set in either
    // case.
    int32_t got = self->Source->Read(self->InBuf, TInflator::kBufferSize, 0);
    *buffer = self->InBuf.data();
    if (got <= 0) return 0;
    if (self->OnProgress) self->OnProgress(self);
    return static_cast<unsigned>(got);
  } catch (...) {
    c->failure = std::current_exception();
    return 0;
  }
}

int Out(void* context, unsigned char* data, unsigned length) {
  auto* c = static_cast<TBackContext*>(context);
  TInflator* self = c->self;
  try {
    int32_t n = static_cast<int32_t>(length);
    int32_t written = self->Dest->Write(std::span<const uint8_t>(data, length), n, 0);
    if (self->OnProgress) self->OnProgress(self);
    c->shortWrite = written != n;
    // Any non-zero return stops inflateBack. The flag lets Inflate tell a partial write apart from
    // truncated input.
    return c->shortWrite ? 1 : 0;
  } catch (...) {
    c->failure = std::current_exception();
    return 1;
  }
}

}  // namespace

void TInflator::Inflate(TStream* source, TStream* dest) {
  Source = source;
  Dest = dest;
  InBuf.assign(static_cast<size_t>(kBufferSize), 0);
  Window.assign(static_cast<size_t>(kBufferSize), 0);
  ZRec = z_stream{};
  int result = inflateBackInit(&ZRec, MAX_WBITS, Window.data());
  if (result != Z_OK) {
    InBuf.clear();
    Window.clear();
    throw EZDecompressionError(zError(result));
  }
  TBackContext context{this, nullptr};
  result = inflateBack(&ZRec, In, &context, Out, &context);
  std::string message = ZRec.msg ? ZRec.msg : zError(result);
  inflateBackEnd(&ZRec);
  InBuf.clear();
  InBuf.shrink_to_fit();
  Window.clear();
  Window.shrink_to_fit();
  // A stream's own exception takes priority over zlib's result, because zlib only saw an empty
  // read or a failed write.
  if (context.failure) std::rethrow_exception(context.failure);
  if (result == Z_STREAM_END) return;
  if (context.shortWrite) throw EZDecompressionError("Inflated data could not be written");
  // Z_BUF_ERROR without a short write: the input ended inside the data.
  throw EZDecompressionError(result == Z_BUF_ERROR ? "Compressed data is truncated" : message);
}
