/* The C interface between the player and its run-time media libraries: the media bridge
 * library ("FFmpeg.dll", 24 entry points) and the sound decoder plug-ins ("kavogg.dll",
 * "kavwma.dll", 5 entry points each). Both sides are ours; this header is the contract.
 *
 * Common rules
 *  - C calling convention; every entry point is exported under the name given here.
 *  - Handles (streams, decoders) are pointer-sized (intptr_t).
 *  - Bytes come through the stream-routine table only: the library never opens a file itself.
 *    Seek origins: 0 start, 1 current, 2 end, where origin 2 means size - offset (not
 *    size + offset). Every routine answers -1 on failure.
 *  - Sound is always delivered as 16-bit signed little-endian PCM, channels interleaved, at
 *    the source's own rate, in 1 or 2 channels (other layouts are mixed down to stereo).
 *  - The player calls a library from several threads: the bridge at once only on different
 *    media files (it holds one lock per open file; nothing is shared between files), and a
 *    plug-in decoder never from two at once.
 */
#ifndef KAV_PLUGINS_MEDIA_KAVMEDIA_H
#define KAV_PLUGINS_MEDIA_KAVMEDIA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KAV_MEDIA_BUILDING)
#define KAV_MEDIA_EXPORT __attribute__((visibility("default")))
#else
#define KAV_MEDIA_EXPORT
#endif

/* ---- stream routines (the player's table, in this order) --------------------------------- */
typedef struct KavStreamRoutines {
  int32_t (*read)(intptr_t stream, void* buffer, int32_t count);
  int32_t (*tell)(intptr_t stream);
  int32_t (*seek)(intptr_t stream, int32_t offset, int32_t origin);
  int32_t (*size)(intptr_t stream);
  int64_t (*read64)(intptr_t stream, void* buffer, int64_t count);
  int64_t (*tell64)(intptr_t stream);
  int64_t (*seek64)(intptr_t stream, int64_t offset, int32_t origin);
  int64_t (*size64)(intptr_t stream);
} KavStreamRoutines;

/* ======================================================================================
 * Media bridge library
 * ====================================================================================== */

/* Codec ids reported in TMediaFile.CodecId for the video stream. Only these are numbered;
 * every other codec reports KAV_CODEC_OTHER. */
enum {
  KAV_CODEC_NONE = 0,
  KAV_CODEC_MPEG2 = 2,
  KAV_CODEC_MPEG4 = 13,
  KAV_CODEC_MSMPEG4V1 = 15,
  KAV_CODEC_MSMPEG4V2 = 16,
  KAV_CODEC_MSMPEG4V3 = 17,
  KAV_CODEC_H264 = 28,
  KAV_CODEC_MSVIDEO1 = 47,
  KAV_CODEC_XVID = 63,
  KAV_CODEC_OTHER = 1000
};

/* SeekFile flags (bits). */
enum {
  KAV_SEEK_BACKWARD = 1, /* land on the key point at or before the time stamp */
  KAV_SEEK_ANY = 4,      /* any frame may be landed on, not only key frames */
  KAV_SEEK_TIME = 8      /* a sound time seek: the audio decodes from exactly that time on */
};

/* Media file record: made by OpenMediaFile, freed by CloseMediaFile. The library fills every
 * field at open; the player may write FrameCount, FrameRateNum/Den, Height, StartTime,
 * AudioFrameBuffer and ProgramData, which the library never touches afterwards. Time stamps
 * are in the time base of their stream; StartTime and Duration are in microseconds
 * (INT64_MIN when unknown). */
typedef struct TMediaFile {
  int32_t FrameRateNum, FrameRateDen;   /* the video's average frame rate; 0/0 unknown */
  int64_t StartTime;
  int32_t VideoStream;                  /* stream index, -1 when there is no video */
  int32_t VideoTimeBaseNum, VideoTimeBaseDen;
  int32_t AudioStream;                  /* index of the selected audio stream, -1 none */
  int32_t AudioTimeBaseNum, AudioTimeBaseDen;
  int64_t Duration;
  int32_t CodecId;                      /* KAV_CODEC_... */
  int32_t Width, Height;
  int32_t SampleAspectNum, SampleAspectDen;
  int64_t FrameCount;
  int32_t TicksPerFrame;
  int32_t StreamFrameRateNum, StreamFrameRateDen; /* the video stream's own (real) rate */
  int32_t AudioStreams;                 /* number of audio streams */
  void* AudioFrameBuffer;               /* the player's, KAV_AUDIO_FRAME_BYTES long */
  const char* MarkerText;               /* the file's "comment" metadata, or null */
  void* ProgramData;                    /* the player's */
  void* Internal;                       /* the library's */
  int32_t PixelFormat;                  /* KAV_PIXEL_... of the decoded video frames */
} TMediaFile;

/* Pixel format codes of decoded video frames (TMediaFile.PixelFormat, TVideoFrame.Format).
 *  KAV_PIXEL_YUV420: planes 0 (Y), 1 (U), 2 (V), chroma at half width and height rounded up,
 *    at studio range (luma 16-235, chroma 16-240): a full-range ("JPEG range") 4:2:0 stream
 *    reports this code, and GetNextVideoFrame hands its frames out mapped to studio range.
 *  KAV_PIXEL_BGRA: one plane of 32-bit pixels, bytes B, G, R, A, the alpha straight.
 *  KAV_PIXEL_BGR24: one plane of 24-bit pixels (B, G, R); only a target of ConvertFrame.
 *  KAV_PIXEL_OTHER: anything else; ConvertFrame makes KAV_PIXEL_YUV420 (or BGR24) of it.
 * The player takes 6 like 30 (an older numbering's BGRA); this library never reports 6. */
enum {
  KAV_PIXEL_YUV420 = 0,
  KAV_PIXEL_BGR24 = 3,
  KAV_PIXEL_BGRA = 30,
  KAV_PIXEL_OTHER = 1000
};

/* A video frame buffer (AllocBuffer) begins with this: the planes of the frame last decoded
 * into it (GetNextVideoFrame) or converted into it (ConvertFrame); Data[i] is null for a plane
 * the frame does not have, and every plane is null before the first frame. Valid until the
 * next call that fills the buffer; the library's own data follows. */
typedef struct TVideoFrame {
  uint8_t* Data[4];
  int32_t Linesize[4];
  int32_t Width, Height; /* of the decoded picture (a 1088-row stream gives 1088 here) */
  int32_t Format;        /* KAV_PIXEL_... */
} TVideoFrame;

/* Room the player gives GetNextAudioFrame. */
#define KAV_AUDIO_FRAME_BYTES 196608

typedef struct TAudioInfo {
  int32_t SampleRate;
  int32_t Channels;      /* 1 or 2 (as delivered) */
  int32_t BitsPerSample; /* 16 (0 is read as 16) */
  int64_t Duration;      /* microseconds, INT64_MIN unknown */
} TAudioInfo;

typedef struct TFrameInfo {
  int32_t Width, Height;
  int32_t Interlaced;    /* 1 when the frame is interlaced */
  int32_t TopFieldFirst;
  int64_t Pts;
} TFrameInfo;

/* The 24 entry points. Entries marked "fails" are present, answer failure and do nothing.
 *
 * OpenMediaFile(name, stream, routines): opens the stream (read from position 0) as a media
 *   file; name only hints at the container by its extension ("qwe.mp4"). Null when the bytes
 *   are no media file the library reads. The first audio stream is selected.
 * OpenMediaFile2: fails (null).
 * CloseMediaFile(file): closes everything the library holds for it. Null is ignored.
 * AllocBuffer(file) / FreeBuffer(buffer): a video frame buffer (TVideoFrame) for
 *   GetNextVideoFrame and ConvertFrame. The first AllocBuffer opens the video decoder; from
 *   then on only the video (and an open sound) is demuxed.
 * AllocBufferWithData: fails (null).
 * ConvertFrame(file, buffer, target, format): converts the frame in buffer into the buffer
 *   target as KAV_PIXEL_YUV420, KAV_PIXEL_BGRA or KAV_PIXEL_BGR24; 0 ok, < 0 on failure. It
 *   converts the frame as decoded, from its own range (full range when it says so).
 * GetNextVideoFrame(file, buffer): decodes the next video frame into the buffer and answers
 *   the time stamp where that frame ends (its own plus its duration at the record's frame
 *   rate: the stamp of the frame after it); INT64_MIN when none comes (the end, or no video).
 * SeekFile(file, stream, timestamp, flags): stream -1 takes the time stamp in microseconds,
 *   else in that stream's time base. KAV_SEEK_TIME on the audio stream, or stream -1 with
 *   flags 0, is a sound seek: the demuxer lands at or before the time and GetNextAudioFrame
 *   then drops every sample before it. Answers >= 0 on success, < 0 on failure.
 * GetFormatName(file): the demuxer's short name ("matroska,webm", "asf", ...).
 * Flush(file): empties every decoder and packet queue. FlushVideo(file): the video's only.
 * GetFrameInfo(file, buffer, info): the decoded frame's size and interlace flags; > 0 ok.
 * GetDtsPts(file, buffer): the decoded frame's own (best-effort) time stamp; GetDtsPts2 fails.
 *
 * Time stamps of an MPEG-TS file ("mpegts") count from the file's start time: every stamp the
 * library answers has it taken off, and SeekFile adds it back (the player does not add the
 * start time for that container). Video stamps also count the first frame that a decode from
 * the start gives as lying at the start time (whatever the file stamps it).
 * GetAudioInfo(file, number, info): the format GetNextAudioFrame will deliver for audio
 *   stream `number` (0-based among the audio streams); > 0 ok.
 * OpenAudioStream(file, number): selects audio stream `number` and opens its decoder; > 0 ok.
 *   AudioStream and the audio time base then describe it.
 * CloseAudioStream(file): closes the open audio decoder.
 * GetNextAudioFrame(file, buffer, bytes): writes the next decoded sound (at most
 *   KAV_AUDIO_FRAME_BYTES; a longer frame continues on the next call) and sets *bytes; > 0
 *   while sound comes, 0 at its end, < 0 on a failure.
 * AfterAudioSeek(file, mode): reads packets on after a seek, keeping them for the decoder
 *   (nothing is dropped): mode 0 reads up to the next packet of the audio stream, mode 1 one
 *   more audio packet. > 0 when a packet came, 0 at the end of the file.
 * GetCurrentPts(file, stream): the pts of the last packet read of that stream since the last
 *   seek or flush; INT64_MIN when none was.
 * CreateVideoFile, CreateAudioFile, CreateVideoAudioFile: fail (null).
 */
typedef TMediaFile* (*TOpenMediaFile)(const char* name, intptr_t stream, const KavStreamRoutines* routines);
typedef TMediaFile* (*TOpenMediaFile2)(const char* name, intptr_t stream, const KavStreamRoutines* routines,
                                       int32_t flags);
typedef void (*TCloseMediaFile)(TMediaFile* file);
typedef void* (*TAllocBuffer)(TMediaFile* file);
typedef void* (*TAllocBufferWithData)(TMediaFile* file, const void* data, int32_t size);
typedef void (*TFreeBuffer)(void* buffer);
typedef int32_t (*TConvertFrame)(TMediaFile* file, void* buffer, void* target, int32_t format);
typedef int64_t (*TGetNextVideoFrame)(TMediaFile* file, void* buffer);
typedef int32_t (*TSeekFile)(TMediaFile* file, int32_t stream, int64_t timestamp, int32_t flags);
typedef const char* (*TGetFormatName)(TMediaFile* file);
typedef void (*TFlush)(TMediaFile* file);
typedef void (*TFlushVideo)(TMediaFile* file);
typedef int32_t (*TGetFrameInfo)(TMediaFile* file, void* buffer, TFrameInfo* info);
typedef int64_t (*TGetDtsPts)(TMediaFile* file, void* buffer);
typedef int64_t (*TGetDtsPts2)(TMediaFile* file, void* buffer, int64_t* dts);
typedef int32_t (*TGetAudioInfo)(TMediaFile* file, int32_t number, TAudioInfo* info);
typedef int32_t (*TOpenAudioStream)(TMediaFile* file, int32_t number);
typedef void (*TCloseAudioStream)(TMediaFile* file);
typedef int32_t (*TGetNextAudioFrame)(TMediaFile* file, void* buffer, int32_t* bytes);
typedef int32_t (*TAfterAudioSeek)(TMediaFile* file, int32_t mode);
typedef int64_t (*TGetCurrentPts)(TMediaFile* file, int32_t stream);
typedef void* (*TCreateVideoFile)(const char* name, int32_t width, int32_t height, int32_t rateNum,
                                  int32_t rateDen);
typedef void* (*TCreateAudioFile)(const char* name, int32_t rate, int32_t channels);
typedef void* (*TCreateVideoAudioFile)(const char* name, int32_t width, int32_t height, int32_t rateNum,
                                       int32_t rateDen, int32_t rate, int32_t channels);

/* ======================================================================================
 * Sound decoder plug-ins
 * ====================================================================================== */

/* The player's sink for decoded PCM: copies count bytes behind what it holds. */
typedef void (*KavWriteCallback)(void* context, const void* bytes, int32_t count);

/* GetMediaInfo(stream, routines, duration ms, data start, wave format): true (non-zero) when
 *   the plug-in reads the stream; the wave format (18 bytes, WAVEFORMATEX layout, little-endian)
 *   is always PCM (tag 1), 16 bits, 1 or 2 channels, at the source's rate.
 * CreateDecoder(stream, routines, write, context, 0): a decoder handle, 0 on failure.
 * DestroyDecoder(decoder).
 * Decode(decoder): decodes on and delivers PCM through write. Until the sound ends, every
 *   call delivers at least one byte; a call that delivers nothing means the end.
 * SetPosition(decoder, ms): moves to *ms and writes back the position actually reached. */
typedef int32_t (*TPluginGetMediaInfo)(intptr_t stream, const KavStreamRoutines* routines, uint32_t* durationMs,
                                       uint32_t* dataStart, uint8_t* waveFormat);
typedef intptr_t (*TPluginCreateDecoder)(intptr_t stream, const KavStreamRoutines* routines, KavWriteCallback write,
                                         void* context, intptr_t reserved);
typedef void (*TPluginDestroyDecoder)(intptr_t decoder);
typedef void (*TPluginDecode)(intptr_t decoder);
typedef void (*TPluginSetPosition)(intptr_t decoder, uint32_t* ms);

#ifdef __cplusplus
}
#endif

#endif
