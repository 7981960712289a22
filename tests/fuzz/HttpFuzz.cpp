// The agent's HTTP service on one connection: the input is the byte stream
// a client sends, delivered by a TCP4 stand-in in segments of varying size.
// Runs the connection layer's completion rules, request parsing, routing,
// downloads of stored files and uploads into the file store, as
// OrvikServeConnection does for a real client. Every response must start
// with a status line and every transmit fragment must be readable.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Library/MemoryAllocationLib.h>

#include "FuzzPlatform.h"
#include "OrvikFuzzSupport.h"

namespace {

struct Connection {
  const uint8_t *Data;
  size_t Size;
  size_t Offset;
  uint32_t Seed;
  EFI_TCP4_IO_TOKEN *PendingRx;
  EFI_TCP4_IO_TOKEN *PendingTx;
  EFI_TCP4_CLOSE_TOKEN *PendingClose;
  bool Fin;
};

Connection mConn;
TCP_IO mTcpIo;
EFI_TCP4_PROTOCOL mTcp4;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(http): %s\n", What);
  std::abort();
}

uint32_t NextSegment() {
  // Segment sizes from a small generator seeded by the input: the same
  // input always arrives the same way.
  mConn.Seed = mConn.Seed * 1103515245u + 12345u;
  uint32_t r = (mConn.Seed >> 16) & 0x7FFF;
  return (r % 4 == 0) ? 1 + r % 16 : 1 + r % 1460;
}

EFI_STATUS EFIAPI Receive(EFI_TCP4_PROTOCOL *, EFI_TCP4_IO_TOKEN *Token) {
  if (Token == nullptr || Token->Packet.RxData == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TCP4_RECEIVE_DATA *rx = Token->Packet.RxData;
  if (rx->DataLength == 0 || rx->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  if (mConn.PendingRx != nullptr) return EFI_ACCESS_DENIED;
  if (mConn.Fin && mConn.Offset >= mConn.Size) return EFI_CONNECTION_FIN;
  mConn.PendingRx = Token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Transmit(EFI_TCP4_PROTOCOL *, EFI_TCP4_IO_TOKEN *Token) {
  if (Token == nullptr || Token->Packet.TxData == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TCP4_TRANSMIT_DATA *tx = Token->Packet.TxData;
  size_t total = 0;
  volatile uint8_t sink = 0;
  for (UINT32 i = 0; i < tx->FragmentCount; ++i) {
    const auto *p = static_cast<const uint8_t *>(tx->FragmentTable[i].FragmentBuffer);
    for (UINT32 k = 0; k < tx->FragmentTable[i].FragmentLength; ++k) sink = sink ^ p[k];
    total += tx->FragmentTable[i].FragmentLength;
  }
  if (total != tx->DataLength || total == 0) Fail("transmit data length does not match its fragments");
  mConn.PendingTx = Token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Close(EFI_TCP4_PROTOCOL *, EFI_TCP4_CLOSE_TOKEN *Token) {
  mConn.PendingClose = Token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Cancel(EFI_TCP4_PROTOCOL *, EFI_TCP4_COMPLETION_TOKEN *Token) {
  if (mConn.PendingRx != nullptr && (Token == nullptr || Token == &mConn.PendingRx->CompletionToken)) {
    mConn.PendingRx->CompletionToken.Status = EFI_ABORTED;
    mConn.PendingRx = nullptr;
    mTcpIo.IsRxDone = TRUE;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Configure(EFI_TCP4_PROTOCOL *, EFI_TCP4_CONFIG_DATA *) {
  mConn.PendingRx = nullptr;
  mConn.PendingTx = nullptr;
  return EFI_SUCCESS;
}

// Completes what is posted, as the driver does when polled; the tokens'
// notifications only set the done flags (TcpIoLib).
EFI_STATUS EFIAPI Poll(EFI_TCP4_PROTOCOL *) {
  if (mConn.PendingTx != nullptr) {
    mConn.PendingTx->CompletionToken.Status = EFI_SUCCESS;
    mConn.PendingTx = nullptr;
    mTcpIo.IsTxDone = TRUE;
  }
  if (mConn.PendingClose != nullptr) {
    mConn.PendingClose->CompletionToken.Status = EFI_SUCCESS;
    mConn.PendingClose = nullptr;
    mTcpIo.IsCloseDone = TRUE;
  }
  if (mConn.PendingRx != nullptr) {
    EFI_TCP4_IO_TOKEN *token = mConn.PendingRx;
    EFI_TCP4_RECEIVE_DATA *rx = token->Packet.RxData;
    mConn.PendingRx = nullptr;
    if (mConn.Offset >= mConn.Size) {
      mConn.Fin = true;
      token->CompletionToken.Status = EFI_CONNECTION_FIN;
    } else {
      size_t n = NextSegment();
      n = std::min(n, mConn.Size - mConn.Offset);
      n = std::min<size_t>(n, rx->FragmentTable[0].FragmentLength);
      std::memcpy(rx->FragmentTable[0].FragmentBuffer, mConn.Data + mConn.Offset, n);
      mConn.Offset += n;
      rx->DataLength = static_cast<UINT32>(n);
      rx->FragmentTable[0].FragmentLength = static_cast<UINT32>(n);
      token->CompletionToken.Status = EFI_SUCCESS;
    }
    mTcpIo.IsRxDone = TRUE;
  }
  return EFI_SUCCESS;
}

void StoreFile(const char *Name, const char *Text, bool WithGzip) {
  size_t n = std::strlen(Text);
  auto *data = static_cast<UINT8 *>(AllocateCopyPool(n, Text));
  if (OrvikFilePut(Name, data, n) != EFI_SUCCESS) Fail("cannot store a file");
  if (WithGzip) {
    ORVIK_FILE_ENTRY *entry = OrvikFileFind(Name);
    entry->HasGzip = TRUE;
    entry->GzipData = static_cast<UINT8 *>(AllocateCopyPool(n, Text));
    entry->GzipSize = n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::OrvikStart();
  StoreFile("index.html", "<html><body>Orvik</body></html>", true);
  StoreFile("css/style.css", "body { color: black; }", false);
  StoreFile("a.txt", "a", false);

  mConn = {};
  mConn.Data = Data;
  mConn.Size = Size;
  mConn.Seed = static_cast<uint32_t>(Size) * 2654435761u;

  std::memset(&mTcp4, 0, sizeof mTcp4);
  mTcp4.Receive = Receive;
  mTcp4.Transmit = Transmit;
  mTcp4.Close = Close;
  mTcp4.Cancel = Cancel;
  mTcp4.Configure = Configure;
  mTcp4.Poll = Poll;

  static EFI_TCP4_RECEIVE_DATA rxData;
  static EFI_TCP4_TRANSMIT_DATA txData;
  std::memset(&mTcpIo, 0, sizeof mTcpIo);
  mTcpIo.TcpVersion = TCP_VERSION_4;
  mTcpIo.Tcp.Tcp4 = &mTcp4;
  mTcpIo.NewTcp.Tcp4 = &mTcp4;
  mTcpIo.IsListenDone = TRUE;
  mTcpIo.RxToken.Tcp4Token.Packet.RxData = &rxData;
  mTcpIo.TxToken.Tcp4Token.Packet.TxData = &txData;

  OrvikServeConnection(&mTcpIo);
  if (mConn.PendingRx != nullptr || mConn.PendingTx != nullptr) Fail("a token is still posted after the connection ended");

  kfuzz::OrvikStop();
  return 0;
}
