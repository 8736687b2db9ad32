/*
 * Pulls image data through a chain of transforms, one ipConvert call at a time. ipOpen builds the
 * instance from the specs; ipConvert opens each transform when it is first needed, reads its
 * header, sizes the buffers and then converts. Bytes go from the caller into the input buffer,
 * through transform 0, across the middle buffers from one transform to the next, and from the
 * output buffer back to the caller. A single middle block waits at a time, and midOwner names the
 * transform that reads it. Default traits must be set before the first ipConvert, and ipClose ends
 * the instance.
 */
#include "plugin/imaging/image_pipeline.h"

#include "oslayer/msd_alloc.h"
#include "plugin/imaging/image_pipeline_inst.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint16_t fatal_result = XFORM_FATAL;
constexpr std::size_t least_buffer = 1000; // least size of the input and output buffers

// Rounds the instance size up to the strictest alignment, so the client data behind it can hold
// any ordinary type. With a size of 1000 and an alignment of 16, (1000 + 15) & ~15 gives 1008.
constexpr std::size_t client_data_offset =
    (sizeof(INST) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

// Entry points that take an instance go through this check and return the fatal result when it
// yields null. ipOpen sets the check value and ipClose clears it.
INST* valid_instance(INST* g) {
  return g != nullptr && g->checkValue == IP_INST_CHECK_VALUE ? g : nullptr;
}

// A resolution below 0x10000 is whole dots per inch; the pipeline keeps 16.16.
std::uint32_t to_fixed(std::uint32_t resolution) {
  // 300 becomes 300 << 16 = 19660800, while a value of 0x10000 or more counts as 16.16 already and
  // stays. Zero stays zero, which ipOverrideDPI relies on to mean no override.
  return resolution < 0x10000u ? resolution << 16 : resolution;
}

// A negative resolution becomes a large unsigned number on the way, so it comes back unchanged.
std::int32_t to_fixed_traits(std::int32_t resolution) {
  return static_cast<std::int32_t>(to_fixed(static_cast<std::uint32_t>(resolution)));
}

std::size_t larger(std::size_t a, std::size_t b) {
  return a > b ? a : b;
}

// The low 16 bits must be exactly XFORM_DONE; any further flag counts as failure. Results of
// convert and getActualTraits carry several flags and are tested bit by bit instead.
bool succeeded(std::uint32_t result) {
  return (result & 0xFFFFu) == XFORM_DONE;
}

// Makes the buffer hold at least size bytes, keeping what it holds (moved to its start).
bool grow_buffer(IP_BUFFER& b, std::size_t size) {
  if (b.bytes != nullptr && b.capacity >= size) {
    return true;
  }
  unsigned char* bytes = static_cast<unsigned char*>(MSD_array_new(size));
  if (bytes == nullptr) {
    return false;
  }
  // The new size must be at least b.held, which finish_header ensures by including the held count.
  // filePos stays as it is, since the bytes move in memory but not in the stream.
  if (b.held > 0) {
    std::memcpy(bytes, b.bytes + b.start, b.held);
  }
  MSD_array_delete(b.bytes);
  b.bytes = bytes;
  b.capacity = size;
  b.start = 0;
  return true;
}

void free_buffer(IP_BUFFER& b) {
  MSD_array_delete(b.bytes);
  b.bytes = nullptr;
  b.capacity = 0;
  b.start = 0;
  b.held = 0;
}

// Makes both middle buffers hold at least size bytes, keeping the data waiting in A.
bool grow_middle(INST* g, std::size_t size) {
  if (g->midA != nullptr && g->midSize >= size) {
    return true;
  }
  // Both buffers are allocated before either old one is freed, so a failure leaves the waiting
  // block intact. B is only written to by the next transform, so its content is not carried over.
  unsigned char* a = static_cast<unsigned char*>(MSD_array_new(size));
  unsigned char* b = static_cast<unsigned char*>(MSD_array_new(size));
  if (a == nullptr || b == nullptr) {
    MSD_array_delete(a);
    MSD_array_delete(b);
    return false;
  }
  if (g->midLength > 0) {
    std::memcpy(a, g->midA, g->midLength);
  }
  deleteMidBufs(g);
  g->midA = a;
  g->midB = b;
  g->midSize = size;
  return true;
}

// Opens transform k of the chain and moves it to reading its header.
bool open_transform(INST* g, int k) {
  IP_XFORM_RECORD* rec = &g->xforms[k];
  int const last = g->xformCount - 1;
  if (k > 0) {
    IP_XFORM_RECORD const* prev = &g->xforms[k - 1];
    // The traits of the transform before are this one's input traits, and they are not settled
    // until its header has been read.
    if (prev->state < IP_STATE_CONVERTING) {
      return false;
    }
    rec->inTraits = prev->outTraits;
    if (k == last) {
      // The overrides change only what the last transform of a chain of two or more is told about
      // its input; zero keeps the value handed on.
      if (g->overrideHorizontal != 0) {
        rec->inTraits.lHorizontalResolution = static_cast<std::int32_t>(g->overrideHorizontal);
      }
      if (g->overrideVertical != 0) {
        rec->inTraits.lVerticalResolution = static_cast<std::int32_t>(g->overrideVertical);
      }
    }
  }
  XFORM_TABLE const* t = rec->table;
  // ipClose closes each handle that is not null, so the handle is cleared before the open. If a
  // later step here fails, the handle stays in the record for ipClose.
  rec->handle = nullptr;
  if (!succeeded(t->openXform(&rec->handle)) ||
      !succeeded(t->setDefaultInputTraits(rec->handle, &rec->inTraits)) ||
      !succeeded(t->setXformSpec(rec->handle, rec->info, &rec->auxWord))) {
    return false;
  }
  std::size_t header = 0;
  if (!succeeded(t->getHeaderBufSize(rec->handle, &header))) {
    return false;
  }
  // Only the first transform may ask for header bytes. The later ones learn their traits from the
  // transform before, so a header size other than zero makes the open fail. At least one byte is
  // allocated so that the input pointer is never null.
  if (k == 0) {
    if (!grow_buffer(g->input, larger(header, 1))) {
      return false;
    }
  } else if (header != 0) {
    return false;
  }
  rec->minInput = header;
  rec->state = IP_STATE_HEADER;
  return true;
}

// After transform k read its header: buffers for its needs, and its converting state.
bool finish_header(INST* g, int k, std::uint32_t r, std::uint32_t& result) {
  IP_XFORM_RECORD* rec = &g->xforms[k];
  int const last = g->xformCount - 1;
  std::size_t minIn = 0;
  std::size_t minOut = 0;
  if (!succeeded(rec->table->getActualBufSizes(rec->handle, &minIn, &minOut))) {
    return false;
  }
  rec->minInput = minIn;
  rec->minOutput = minOut;
  // The size covers the transform's need, the floor of 1000 and what is already held: a need of
  // 600 gives 1000, a need of 2400 gives 2400.
  if (k == 0 && !grow_buffer(g->input, larger(larger(minIn, least_buffer), g->input.held))) {
    return false;
  }
  if (g->xformCount > 1) {
    // A middle buffer must take what transform k reads from the one before and what it writes for
    // the next. The buffers only grow, so they end at the largest need in the chain: 2400 after
    // transform 0 writes 2400, then 3000 if transform 1 reads 3000.
    std::size_t mid = 0;
    if (k > 0) {
      mid = larger(mid, minIn);
    }
    if (k < last) {
      mid = larger(mid, minOut);
    }
    if (!grow_middle(g, larger(mid, 1))) {
      return false;
    }
  }
  if (k == last) {
    if (!grow_buffer(g->output, larger(minOut, least_buffer))) {
      return false;
    }
    result |= XFORM_TRAITS_KNOWN;
  }
  // XFORM_READY means the transform wants input next; without it, it still has output to give and
  // is run with no input.
  rec->state = (r & XFORM_READY) ? IP_STATE_CONVERTING : IP_STATE_PRODUCING;
  return true;
}

// The transform to run next, or -1 when every transform is done.
int choose_transform(INST const* g) {
  // A waiting middle block comes first, as there is room for only one. Next comes the transform
  // nearest the output that still has something to give, so the chain drains before more is fed
  // in. Otherwise the first unfinished transform runs, which pulls new input or, once those before
  // it are done, flushes the next in line.
  if (g->midOwner >= 0) {
    return g->midOwner;
  }
  for (int k = g->xformCount - 1; k >= 0; --k) {
    if (g->xforms[k].state == IP_STATE_PRODUCING) {
      return k;
    }
  }
  for (int k = 0; k < g->xformCount; ++k) {
    if (g->xforms[k].state != IP_STATE_DONE) {
      return k;
    }
  }
  return -1;
}

// Appends caller bytes to the input buffer, compacting it when the room after its held bytes
// is smaller than what is offered.
void take_caller_input(INST* g, std::size_t inputAvail, unsigned char const* input,
                       std::size_t* inputUsed) {
  IP_BUFFER& b = g->input;
  std::size_t const offered = inputAvail - *inputUsed;
  // With capacity 1000, start 700 and 100 bytes held, 200 bytes are free at the end; an offer of
  // 400 moves the held bytes to the start, and all 400 then fit. The ranges can overlap, hence
  // memmove.
  if (b.start > 0 && b.capacity - b.start - b.held < offered) {
    std::memmove(b.bytes, b.bytes + b.start, b.held);
    b.start = 0;
  }
  std::size_t room = b.capacity - b.start - b.held;
  std::size_t const n = offered < room ? offered : room;
  if (n > 0) {
    std::memcpy(b.bytes + b.start + b.held, input + *inputUsed, n);
    b.held += n;
    *inputUsed += n;
  }
}

} // namespace

extern "C" {

// midLength and midOwner are left alone: grow_middle calls this while a block waits and puts the
// new buffers in place of the old.
void deleteMidBufs(INST* g) {
  MSD_array_delete(g->midA);
  MSD_array_delete(g->midB);
  g->midA = nullptr;
  g->midB = nullptr;
  g->midSize = 0;
}

uint16_t ipOpen(int32_t xformCount, IP_TRANSFORM_SPEC* specs, int32_t clientDataSize,
                INST** instance) {
  if (xformCount < 1 || xformCount > IP_MAX_XFORMS || specs == nullptr || clientDataSize < 0 ||
      instance == nullptr) {
    return fatal_result;
  }
  // Instance and client data share one allocation, so the client's pointer lasts until ipClose.
  // The memset below covers the instance part only.
  INST* g =
      static_cast<INST*>(MSD_new(client_data_offset + static_cast<std::size_t>(clientDataSize)));
  if (g == nullptr) {
    *instance = nullptr;
    return fatal_result;
  }
  std::memset(static_cast<void*>(g), 0, sizeof(INST));
  g->checkValue = IP_INST_CHECK_VALUE;
  // Zero would be a transform index, so -1 stands for no block waiting.
  g->midOwner = -1;
  g->resultMask = IP_RESULT_MASK_ALWAYS;
  g->xformCount = static_cast<std::uint16_t>(xformCount);
  for (int k = 0; k < xformCount; ++k) {
    IP_TRANSFORM_SPEC const& s = specs[k];
    IP_XFORM_RECORD* rec = &g->xforms[k];
    rec->state = IP_STATE_UNOPENED;
    rec->table = s.table;
    // A table given in the spec wins over the id. With no table and an id out of range the open
    // fails; no transform has been opened by then, so freeing the memory is enough.
    if (rec->table == nullptr && s.xformId < XFORM_ID_COUNT) {
      rec->table = xformJumpTables[s.xformId];
    }
    if (rec->table == nullptr) {
      g->checkValue = 0;
      MSD_delete(g);
      *instance = nullptr;
      return fatal_result;
    }
    rec->readPeek = s.readPeek;
    rec->writePeek = s.writePeek;
    rec->client = s.client;
    std::memcpy(rec->info, s.info, sizeof rec->info);
    rec->auxWord = s.auxWord;
    rec->reserved = s.reserved;
  }
  *instance = g;
  return XFORM_DONE;
}

uint16_t ipClose(INST* instance) {
  INST* g = valid_instance(instance);
  if (g == nullptr) {
    return fatal_result;
  }
  deleteMidBufs(g);
  free_buffer(g->input);
  free_buffer(g->output);
  // Works at any stage, also after a fatal result: a transform that was never opened has a null
  // handle and is passed over.
  for (int k = 0; k < g->xformCount; ++k) {
    IP_XFORM_RECORD* rec = &g->xforms[k];
    if (rec->handle != nullptr) {
      rec->table->closeXform(rec->handle);
      rec->handle = nullptr;
    }
  }
  g->checkValue = 0;
  MSD_delete(g);
  return XFORM_DONE;
}

uint16_t ipGetClientDataPtr(INST* instance, void** clientData) {
  INST* g = valid_instance(instance);
  if (g == nullptr || clientData == nullptr) {
    return fatal_result;
  }
  *clientData = reinterpret_cast<unsigned char*>(g) + client_data_offset;
  return XFORM_DONE;
}

uint16_t ipResultMask(INST* instance, uint16_t mask) {
  INST* g = valid_instance(instance);
  if (g == nullptr) {
    return fatal_result;
  }
  // The mask decides both which events end an ipConvert call and which bits the caller sees. The
  // bits of IP_RESULT_MASK_ALWAYS cannot be switched off.
  g->resultMask = static_cast<std::uint16_t>(mask | IP_RESULT_MASK_ALWAYS);
  return XFORM_DONE;
}

uint16_t ipSetDefaultInputTraits(INST* instance, IP_IMAGE_TRAITS const* traits) {
  INST* g = valid_instance(instance);
  // open_transform hands these traits to transform 0 once, so they are refused after it has been
  // opened.
  if (g == nullptr || traits == nullptr || g->xforms[0].state != IP_STATE_UNOPENED) {
    return fatal_result;
  }
  IP_IMAGE_TRAITS& t = g->xforms[0].inTraits;
  t = *traits;
  t.lHorizontalResolution = to_fixed_traits(t.lHorizontalResolution);
  t.lVerticalResolution = to_fixed_traits(t.lVerticalResolution);
  return XFORM_DONE;
}

uint16_t ipOverrideDPI(INST* instance, uint32_t horizontal, uint32_t vertical) {
  INST* g = valid_instance(instance);
  if (g == nullptr) {
    return fatal_result;
  }
  // The values are read when the last transform is opened; a call after that changes nothing for
  // it.
  g->overrideHorizontal = to_fixed(horizontal);
  g->overrideVertical = to_fixed(vertical);
  return XFORM_DONE;
}

uint16_t ipGetImageTraits(INST* instance, IP_IMAGE_TRAITS* inputTraits,
                          IP_IMAGE_TRAITS* outputTraits) {
  INST* g = valid_instance(instance);
  if (g == nullptr || g->xformCount == 0) {
    return fatal_result;
  }
  IP_XFORM_RECORD const& first = g->xforms[0];
  IP_XFORM_RECORD const& last = g->xforms[g->xformCount - 1];
  // A null pointer skips its half of the check, so input traits can be had while the last
  // transform is still short of its output traits.
  if ((inputTraits != nullptr && first.state < IP_STATE_CONVERTING) ||
      (outputTraits != nullptr && last.state < IP_STATE_CONVERTING)) {
    return fatal_result;
  }
  if (inputTraits != nullptr) {
    *inputTraits = first.inTraits;
  }
  if (outputTraits != nullptr) {
    *outputTraits = last.outTraits;
  }
  return XFORM_DONE;
}

// Works out the final traits without converting anything: each transform is opened under a
// temporary handle, given the traits of the one before, asked for its output traits with no input,
// and closed again. The records stay unopened, so ipConvert can still start normally. A transform
// that needs header bytes makes the call fail.
uint16_t ipGetOutputTraits(INST* instance, IP_IMAGE_TRAITS* traits) {
  INST* g = valid_instance(instance);
  if (g == nullptr || traits == nullptr) {
    return fatal_result;
  }
  for (int k = 0; k < g->xformCount; ++k) {
    if (g->xforms[k].state != IP_STATE_UNOPENED) {
      return fatal_result;
    }
  }
  IP_IMAGE_TRAITS running = g->xforms[0].inTraits;
  for (int k = 0; k < g->xformCount; ++k) {
    IP_XFORM_RECORD* rec = &g->xforms[k];
    XFORM_TABLE const* t = rec->table;
    void* handle = nullptr;
    if (!succeeded(t->openXform(&handle))) {
      return fatal_result;
    }
    std::size_t header = 0;
    std::size_t used = 0;
    std::size_t nextPos = 0;
    IP_IMAGE_TRAITS in{};
    IP_IMAGE_TRAITS out{};
    bool const ok =
        succeeded(t->setDefaultInputTraits(handle, &running)) &&
        succeeded(t->setXformSpec(handle, rec->info, &rec->auxWord)) &&
        succeeded(t->getHeaderBufSize(handle, &header)) && header == 0 &&
        (t->getActualTraits(handle, 0, nullptr, &used, &nextPos, &in, &out) & XFORM_DONE) != 0;
    // The close is outside the chain of conditions, so the temporary handle is released even when
    // a step before it failed.
    bool const closed = succeeded(t->closeXform(handle));
    if (!ok || !closed) {
      return fatal_result;
    }
    running = out;
  }
  *traits = running;
  return XFORM_DONE;
}

uint16_t ipInsertedData(INST* instance, size_t byteCount) {
  INST* g = valid_instance(instance);
  if (g == nullptr || g->xformCount == 0) {
    return fatal_result;
  }
  IP_XFORM_RECORD* last = &g->xforms[g->xformCount - 1];
  // Output still held belongs before the inserted bytes and already has its position, so it must
  // be delivered first.
  if (last->state < IP_STATE_CONVERTING || g->output.held != 0) {
    return fatal_result;
  }
  // A transform that refuses inserted data makes the call fail.
  if (last->table->insertedData(last->handle, byteCount) & XFORM_FATAL) {
    return fatal_result;
  }
  return XFORM_DONE;
}

uint16_t ipUpdateXformInfo(int32_t xformIndex, int32_t wordIndex, uintptr_t value, INST* instance) {
  INST* g = valid_instance(instance);
  if (g == nullptr || xformIndex < 0 || xformIndex >= g->xformCount || wordIndex < 0 ||
      wordIndex >= XFORM_INFO_WORDS) {
    return fatal_result;
  }
  // Changes the stored word only. A transform not yet opened gets it when it is opened; an open
  // one sees it after ipUpdateXformSpec.
  g->xforms[xformIndex].info[wordIndex] = value;
  return XFORM_DONE;
}

uint16_t ipUpdateXformSpec(int32_t xformIndex, INST* instance) {
  INST* g = valid_instance(instance);
  if (g == nullptr || xformIndex < 0 || xformIndex >= g->xformCount) {
    return fatal_result;
  }
  IP_XFORM_RECORD* rec = &g->xforms[xformIndex];
  if (rec->handle == nullptr) {
    return fatal_result; // not opened: there is no transform instance to hand them to
  }
  return static_cast<std::uint16_t>(
      rec->table->setXformSpec(rec->handle, rec->info, &rec->auxWord) & 0xFFFFu);
}

uint16_t ipGetFuncPtrs(IP_FUNCTION_TABLE* table) {
  // The caller fills in size beforehand; a table of another size is left untouched.
  if (table == nullptr || table->size != sizeof(IP_FUNCTION_TABLE)) {
    return fatal_result;
  }
  table->ipOpen = ipOpen;
  table->ipConvert = ipConvert;
  table->ipClose = ipClose;
  table->ipGetClientDataPtr = ipGetClientDataPtr;
  table->ipResultMask = ipResultMask;
  table->ipSetDefaultInputTraits = ipSetDefaultInputTraits;
  table->ipGetImageTraits = ipGetImageTraits;
  table->ipInsertedData = ipInsertedData;
  table->ipOverrideDPI = ipOverrideDPI;
  table->ipGetOutputTraits = ipGetOutputTraits;
  return XFORM_DONE;
}

// Each pass of the loop delivers held output, checks for a reason to stop, picks one transform,
// feeds and runs it, and books the result. A null input says that no more input will come; a null
// output discards what is produced.
uint16_t ipConvert(INST* instance, size_t inputAvail, unsigned char* input, size_t* inputUsed,
                   size_t* inputNextPos, size_t outputAvail, unsigned char* output,
                   size_t* outputUsed, size_t* outputThisPos) {
  INST* g = valid_instance(instance);
  if (g == nullptr || inputUsed == nullptr || inputNextPos == nullptr || g->xformCount == 0) {
    return fatal_result;
  }
  std::size_t discardedUsed = 0;
  std::size_t discardedPos = 0;
  if (output == nullptr) {
    outputUsed = &discardedUsed;
    outputThisPos = &discardedPos;
    // With the largest possible room, held output always drains in full; it is only counted and
    // not copied.
    outputAvail = static_cast<std::size_t>(-1);
  } else if (outputUsed == nullptr || outputThisPos == nullptr) {
    return fatal_result;
  }
  *inputUsed = 0;
  *outputUsed = 0;
  std::uint32_t result = 0;
  int const last = g->xformCount - 1;
  bool fatal = false;
  unsigned char noBytes = 0; // input of a transform that converts without needing any

  for (;;) {
    IP_BUFFER& out = g->output;
    // Until the first byte is delivered, the reported position follows the output buffer; from
    // then on it is fixed for the call.
    if (*outputUsed == 0) {
      *outputThisPos = out.filePos;
    }
    if (out.held > 0) {
      // One call returns one unbroken run. After 500 bytes from position 0, a block at 500 is
      // appended, while a block at 800 waits for the next call, which reports 800 as its position.
      if (*outputThisPos + *outputUsed != out.filePos) {
        break; // the held bytes do not continue the caller's output
      }
      std::size_t const room = outputAvail - *outputUsed;
      std::size_t const n = out.held < room ? out.held : room;
      if (output != nullptr && n > 0) {
        std::memcpy(output + *outputUsed, out.bytes + out.start, n);
      }
      *outputUsed += n;
      out.start += n;
      out.held -= n;
      out.filePos += n;
      if (out.held > 0) {
        break;
      }
    }
    out.start = 0;
    // The insert point is reported only here, after the output made before it has been delivered
    // in full.
    if (g->insertPending) {
      g->insertPending = false;
      result |= XFORM_INSERT_POINT;
    }
    // Events are noted at the end of a pass but tested here, so the output that came with them
    // reaches the caller in the same call if it fits.
    if (result & g->resultMask) {
      break;
    }

    int const k = choose_transform(g);
    if (k < 0) {
      // With the chain finished, whatever the caller still offers counts as used. The row counts
      // in the traits are replaced by the rows actually seen.
      if (input != nullptr) {
        *inputUsed = inputAvail;
      }
      result |= XFORM_DONE;
      g->xforms[0].inTraits.lNumRows = static_cast<std::int32_t>(g->rowsConsumed);
      g->xforms[last].outTraits.lNumRows = static_cast<std::int32_t>(g->rowsProduced);
      break;
    }
    IP_XFORM_RECORD* rec = &g->xforms[k];
    if (rec->state == IP_STATE_UNOPENED && !open_transform(g, k)) {
      fatal = true;
      break;
    }
    if (rec->state == IP_STATE_CONVERTING) {
      // Input has ended for transform 0 when the caller passes null and nothing is buffered, and
      // for a later one when its predecessor is done and no middle block waits.
      bool const endOfInput = k == 0 ? input == nullptr && g->input.held == 0
                                     : g->xforms[k - 1].state == IP_STATE_DONE && g->midOwner < 0;
      if (endOfInput) {
        rec->state = IP_STATE_FLUSHING;
      }
    }

    unsigned char* src = &noBytes;
    std::size_t srcLen = 0;
    if (rec->state == IP_STATE_HEADER || rec->state == IP_STATE_CONVERTING) {
      if (k == 0) {
        if (input != nullptr && *inputUsed < inputAvail) {
          take_caller_input(g, inputAvail, input, inputUsed);
        }
        if (g->input.held < rec->minInput) {
          if (input != nullptr) {
            break; // wait for more
          }
          // No more input comes: a header cut short is fatal; a partial row goes to the
          // transform as it is, which decides.
          if (rec->state == IP_STATE_HEADER) {
            fatal = true;
            break;
          }
        }
        src = g->input.bytes + g->input.start;
        srcLen = g->input.held;
      } else {
        if (g->midOwner != k) {
          fatal = true;
          break;
        }
        src = g->midA;
        srcLen = g->midLength;
      }
    } else if (k == 0 && g->input.bytes != nullptr) {
      src = g->input.bytes + g->input.start;
    } else if (k > 0 && g->midA != nullptr) {
      src = g->midA;
    }

    unsigned char* dst = nullptr;
    std::size_t dstAvail = 0;
    if (k == last) {
      // The output buffer is filled from its start, so it must be empty first; reading a header
      // writes no output.
      if (g->output.held != 0 && rec->state != IP_STATE_HEADER) {
        fatal = true;
        break;
      }
      dst = g->output.bytes;
      dstAvail = g->output.capacity;
    } else {
      // Output goes to B because A may be the block being read in this same call.
      dst = g->midB;
      dstAvail = g->midSize;
    }

    XFORM_TABLE const* t = rec->table;
    bool const header = rec->state == IP_STATE_HEADER;
    std::size_t used = 0;
    std::size_t nextPos = 0;
    std::size_t produced = 0;
    std::size_t outPos = 0;
    std::uint32_t r = 0;
    if (header) {
      r = t->getActualTraits(rec->handle, srcLen, src, &used, &nextPos, &rec->inTraits,
                             &rec->outTraits);
    } else if (rec->state == IP_STATE_FLUSHING) {
      // Null input tells the transform to flush; a producing one gets a length of zero with a
      // pointer that is not null.
      r = t->convert(rec->handle, 0, nullptr, &used, &nextPos, dstAvail, dst, &produced, &outPos);
    } else {
      r = t->convert(rec->handle, srcLen, src, &used, &nextPos, dstAvail, dst, &produced, &outPos);
    }
    // The counts move pointers and lengths below, so they are checked against what was offered
    // first.
    if ((r & XFORM_FATAL) || used > srcLen || produced > dstAvail) {
      fatal = true;
      break;
    }

    if (used > 0) {
      if (rec->readPeek != nullptr) {
        // The input position has not been advanced yet, so it marks the first byte used. For a
        // later transform it is worked back: nextPos 4800 less 1600 used gives 3200.
        std::size_t const pos = k == 0 ? g->input.filePos : nextPos - used;
        rec->readPeek(g, &rec->inTraits, used, src, pos, rec->client);
      }
      // Using any part of a middle block releases all of it, so a later transform must take the
      // block whole.
      if (k > 0) {
        g->midOwner = -1;
        g->midLength = 0;
      } else {
        g->input.start += used;
        g->input.held -= used;
        g->input.filePos += used;
      }
    }
    // The transform wants to go on elsewhere in the stream, so the buffered bytes no longer fit.
    // With filePos 1000 and nextPos 5000 they are dropped and filePos becomes 5000.
    if (k == 0 && nextPos != g->input.filePos) {
      g->input.start = 0;
      g->input.held = 0;
      g->input.filePos = nextPos;
    }

    if (produced > 0) {
      if (rec->writePeek != nullptr) {
        rec->writePeek(g, &rec->outTraits, produced, dst, outPos, rec->client);
      }
      if (k == last) {
        g->output.start = 0;
        g->output.held = produced;
        g->output.filePos = outPos;
      } else {
        // Swapping now would lose a block that has not been read yet.
        if (g->midOwner >= 0) {
          fatal = true;
          break;
        }
        // Exchanging the pointers makes the fresh block A without a copy.
        unsigned char* const swap = g->midA;
        g->midA = g->midB;
        g->midB = swap;
        g->midOwner = k + 1;
        g->midLength = produced;
      }
    }

    if (header) {
      if (r & XFORM_DONE) {
        if (!finish_header(g, k, r, result)) {
          fatal = true;
          break;
        }
      } else if (used == 0) {
        // The header needs more than is held: wait for more, unless no more comes.
        fatal = input == nullptr;
        break;
      }
      continue;
    }
    if (k == 0) {
      if (r & XFORM_ROW_CONSUMED) {
        result |= XFORM_ROW_CONSUMED;
        ++g->rowsConsumed;
      }
      // A page finished by the first transform is reported to the caller as an input page; only
      // the last transform's pages count as output pages.
      if (r & XFORM_OUTPUT_PAGE) {
        result |= XFORM_INPUT_PAGE;
        ++g->inputPages;
      }
    }
    if (k == last) {
      if (r & XFORM_ROW_PRODUCED) {
        result |= XFORM_ROW_PRODUCED;
        ++g->rowsProduced;
      }
      if (r & XFORM_OUTPUT_PAGE) {
        result |= XFORM_OUTPUT_PAGE;
        ++g->outputPages;
      }
      if ((r & XFORM_INSERT_POINT) && (g->resultMask & XFORM_INSERT_POINT)) {
        g->insertPending = true;
      }
    } else if (r & XFORM_OUTPUT_PAGE) {
      // A page end inside the chain is passed on to the next transform, unless that one has not
      // been opened yet.
      IP_XFORM_RECORD* next = &g->xforms[k + 1];
      if (next->handle != nullptr) {
        next->table->newPage(next->handle);
      }
    }
    int const before = rec->state;
    if (r & XFORM_DONE) {
      rec->state = IP_STATE_DONE;
    } else if (rec->state != IP_STATE_FLUSHING) {
      rec->state = (r & XFORM_READY) ? IP_STATE_CONVERTING : IP_STATE_PRODUCING;
    }
    // The same call would only be repeated with the same bytes, and the loop would not end.
    if (before == IP_STATE_CONVERTING && rec->state == IP_STATE_CONVERTING && used == 0 &&
        produced == 0) {
      break; // a transform that took and gave nothing waits for the next call
    }
  }

  if (fatal) {
    result |= XFORM_FATAL;
  }
  *inputNextPos = g->input.filePos + g->input.held;
  // Repeated on each call once the last header is read, so the caller can see it in any later
  // result.
  if (g->xforms[last].state >= IP_STATE_CONVERTING) {
    result |= XFORM_TRAITS_KNOWN;
  }
  return static_cast<std::uint16_t>(result & g->resultMask);
}

} // extern "C"
