/** @file
  Drives the network libraries the way the agent does and leaves what it
  saw in volatile variables under mNetProbeGuid for the host test.

  The variable "Mode" (one byte) chooses the run:
    1  media: NetLibDetectMedia on every IP4 service binding handle and on
       every handle carrying mNetProbeGuid; "Media" gets, per handle, the
       low byte of the status and the answer (preset 0xAA).
    2  buffers: network buffer checks; "Netbuf" gets the results.
    3  serve: one socket on the first interface (10.0.0.1/24, gateway
       10.0.0.254, station port 80), one accepted connection: receive once,
       answer "echo:" + data as two fragments, graceful close, reset,
       destroy. "Serve" gets the statuses, "Config" the socket options.
**/
#include <Uefi.h>
#include <Protocol/Ip4.h>
#include <Protocol/Tcp4.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/TcpIoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_GUID  mNetProbeGuid = { 0x3b0f6a52, 0x91d4, 0x4c1e, { 0x8e, 0x27, 0x5a, 0x60, 0x1d, 0xc3, 0x94, 0x7b } };

STATIC UINTN  mFreeCalls;

/**
  @retval EFI_SUCCESS  Written.
  @return              Errors of SetVariable.
**/
STATIC
EFI_STATUS
Publish (
  IN CONST CHAR16  *Name,
  IN VOID          *Data,
  IN UINTN         Size
  )
{
  return gRT->SetVariable ((CHAR16 *)Name, &mNetProbeGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Size, Data);
}

STATIC
VOID
EFIAPI
CountFree (
  IN VOID  *Arg
  )
{
  mFreeCalls++;
  if (Arg != NULL) {
    (*(UINT8 *)Arg)++;
  }
}

/**
  @retval EFI_SUCCESS  The results were published.
**/
STATIC
EFI_STATUS
ProbeMedia (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  *Handles;
  UINTN       Count;
  EFI_HANDLE  *Marked;
  UINTN       MarkedCount;
  UINT8       Out[64];
  UINTN       Used;
  UINTN       Index;
  BOOLEAN     Media;

  Used    = 0;
  Handles = NULL;
  Count   = 0;
  gBS->LocateHandleBuffer (ByProtocol, &gEfiIp4ServiceBindingProtocolGuid, NULL, &Count, &Handles);
  Marked      = NULL;
  MarkedCount = 0;
  gBS->LocateHandleBuffer (ByProtocol, &mNetProbeGuid, NULL, &MarkedCount, &Marked);
  for (Index = 0; Index < Count + MarkedCount && Used + 2 <= sizeof (Out); Index++) {
    Media  = (BOOLEAN)0xAA;
    Status = NetLibDetectMedia (Index < Count ? Handles[Index] : Marked[Index - Count], &Media);
    Out[Used++] = (UINT8)(Status & 0xFF);
    Out[Used++] = (UINT8)Media;
  }

  Media       = FALSE;
  Out[Used++] = (UINT8)(NetLibDetectMedia (Count > 0 ? Handles[0] : NULL, NULL) & 0xFF);
  if (Handles != NULL) {
    FreePool (Handles);
  }

  if (Marked != NULL) {
    FreePool (Marked);
  }

  return Publish (u"Media", Out, Used);
}

/**
  @retval EFI_SUCCESS  The results were published.
**/
STATIC
EFI_STATUS
ProbeNetbuf (
  VOID
  )
{
  UINT8         Head[4] = { 'h', 'e', 'a', 'd' };
  UINT8         Body[3] = { 'b', 'o', 'd' };
  NET_FRAGMENT  In[3];
  NET_FRAGMENT  Ext[3];
  UINT32        Num;
  NET_BUF       *Nbuf;
  UINT8         Arg;
  UINT8         Out[16];

  ZeroMem (Out, sizeof (Out));
  In[0].Len  = sizeof (Head);
  In[0].Bulk = Head;
  In[1].Len  = 0;
  In[1].Bulk = NULL;
  In[2].Len  = sizeof (Body);
  In[2].Bulk = Body;
  Arg        = 0;
  mFreeCalls = 0;

  Nbuf = NetbufFromExt (In, 3, 0, 0, CountFree, &Arg);
  if (Nbuf == NULL) {
    return Publish (u"Netbuf", Out, 1);
  }

  Out[0] = 1;
  Out[1] = (UINT8)Nbuf->TotalSize;
  Out[2] = (UINT8)Nbuf->BlockOpNum;
  Num    = 1;
  Out[3] = (UINT8)(NetbufBuildExt (Nbuf, Ext, &Num) & 0xFF);
  Out[4] = (UINT8)Num;
  Num    = 3;
  Out[5] = (UINT8)(NetbufBuildExt (Nbuf, Ext, &Num) & 0xFF);
  Out[6] = (UINT8)Num;
  Out[7] = (UINT8)((Ext[0].Bulk == Head) && (Ext[1].Bulk == Body) && (Ext[0].Len == 4) && (Ext[1].Len == 3));

  //
  // A second reference: the first free must not call back.
  //
  Nbuf->RefCnt++;
  NetbufFree (Nbuf);
  Out[8] = (UINT8)mFreeCalls;
  NetbufFree (Nbuf);
  Out[9]  = (UINT8)mFreeCalls;
  Out[10] = Arg;

  //
  // Refused: no fragments, a header longer than the first fragment.
  //
  Out[11] = (UINT8)(NetbufFromExt (In, 0, 0, 0, NULL, NULL) == NULL);
  Out[12] = (UINT8)(NetbufFromExt (In, 1, 0, 5, NULL, NULL) == NULL);

  //
  // Head space belongs to the buffer; no callback given.
  //
  Nbuf    = NetbufFromExt (In, 1, 32, 4, NULL, NULL);
  Out[13] = (UINT8)((Nbuf != NULL) && (Nbuf->HeadSpaceSize == 32) && (Nbuf->TotalSize == 4));
  NetbufFree (Nbuf);
  return Publish (u"Netbuf", Out, 14);
}

STATIC
VOID
EFIAPI
NoFree (
  IN VOID  *Arg
  )
{
}

/**
  @retval EFI_SUCCESS  The results were published.
**/
STATIC
EFI_STATUS
ProbeServe (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS             Status;
  EFI_HANDLE             *Handles;
  UINTN                  Count;
  TCP_IO_CONFIG_DATA     Config;
  TCP_IO                 TcpIo;
  UINT32                 Results[12];
  UINT8                  Buffer[256];
  UINT8                  Head[5] = { 'e', 'c', 'h', 'o', ':' };
  EFI_TCP4_RECEIVE_DATA  *Rx;
  NET_FRAGMENT           Frag[2];
  NET_BUF                *Nbuf;
  EFI_TCP4_CONFIG_DATA   ModeConfig;
  EFI_TCP4_OPTION        Option;
  UINT32                 Cfg[12];
  UINT8                  Arg;

  SetMem (Results, sizeof (Results), 0xFF);
  Handles = NULL;
  Count   = 0;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiIp4ServiceBindingProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status) || (Count == 0)) {
    Results[0] = (UINT32)Status;
    return Publish (u"Serve", Results, sizeof (Results));
  }

  ZeroMem (&Config, sizeof (Config));
  Config.Tcp4IoConfigData.LocalIp.Addr[0]    = 10;
  Config.Tcp4IoConfigData.LocalIp.Addr[3]    = 1;
  Config.Tcp4IoConfigData.SubnetMask.Addr[0] = 255;
  Config.Tcp4IoConfigData.SubnetMask.Addr[1] = 255;
  Config.Tcp4IoConfigData.SubnetMask.Addr[2] = 255;
  Config.Tcp4IoConfigData.Gateway.Addr[0]    = 10;
  Config.Tcp4IoConfigData.Gateway.Addr[3]    = 254;
  Config.Tcp4IoConfigData.StationPort        = 80;
  Config.Tcp4IoConfigData.ActiveFlag         = FALSE;

  Results[1] = (UINT32)TcpIoCreateSocket (ImageHandle, Handles[0], 6, &Config, &TcpIo);
  Status     = TcpIoCreateSocket (ImageHandle, Handles[0], TCP_VERSION_4, &Config, &TcpIo);
  Results[0] = (UINT32)Status;
  FreePool (Handles);
  if (EFI_ERROR (Status)) {
    return Publish (u"Serve", Results, sizeof (Results));
  }

  ZeroMem (&ModeConfig, sizeof (ModeConfig));
  ModeConfig.ControlOption = &Option;
  TcpIo.Tcp.Tcp4->GetModeData (TcpIo.Tcp.Tcp4, NULL, &ModeConfig, NULL, NULL, NULL);
  Cfg[0]  = ModeConfig.TypeOfService;
  Cfg[1]  = ModeConfig.TimeToLive;
  Cfg[2]  = Option.ReceiveBufferSize;
  Cfg[3]  = Option.SendBufferSize;
  Cfg[4]  = Option.DataRetries;
  Cfg[5]  = Option.KeepAliveProbes;
  Cfg[6]  = Option.EnableWindowScaling;
  Cfg[7]  = (UINT32)Option.EnableNagle | ((UINT32)Option.EnableTimeStamp << 8) |
            ((UINT32)Option.EnableSelectiveAck << 16) | ((UINT32)Option.EnablePathMtuDiscovery << 24);
  Cfg[8]  = ModeConfig.AccessPoint.StationPort;
  Cfg[9]  = ModeConfig.AccessPoint.ActiveFlag;
  Cfg[10] = (UINT32)(TcpIo.RxToken.Tcp4Token.Packet.RxData != NULL) | ((UINT32)(TcpIo.TxToken.Tcp4Token.Packet.TxData != NULL) << 1);
  CopyMem (&Cfg[11], ModeConfig.AccessPoint.StationAddress.Addr, 4);
  Publish (u"Config", Cfg, sizeof (Cfg));

  //
  // Accept one connection.
  //
  TcpIo.IsListenDone = FALSE;
  Status             = TcpIo.Tcp.Tcp4->Accept (TcpIo.Tcp.Tcp4, &TcpIo.ListenToken.Tcp4Token);
  Results[2]         = (UINT32)Status;
  if (!EFI_ERROR (Status)) {
    while (!TcpIo.IsListenDone) {
      TcpIo.Tcp.Tcp4->Poll (TcpIo.Tcp.Tcp4);
    }

    Results[3] = (UINT32)TcpIo.ListenToken.Tcp4Token.CompletionToken.Status;
    Results[4] = (UINT32)gBS->OpenProtocol (
                                TcpIo.ListenToken.Tcp4Token.NewChildHandle,
                                &gEfiTcp4ProtocolGuid,
                                (VOID **)&TcpIo.NewTcp.Tcp4,
                                ImageHandle,
                                TcpIo.Controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER
                                );
  }

  if (TcpIo.NewTcp.Tcp4 != NULL) {
    //
    // Receive once into the library's record.
    //
    Rx                                   = TcpIo.RxToken.Tcp4Token.Packet.RxData;
    Rx->DataLength                       = sizeof (Buffer);
    Rx->FragmentCount                    = 1;
    Rx->FragmentTable[0].FragmentLength  = sizeof (Buffer);
    Rx->FragmentTable[0].FragmentBuffer  = Buffer;
    TcpIo.IsRxDone                       = FALSE;
    Results[5]                           = (UINT32)TcpIo.NewTcp.Tcp4->Receive (TcpIo.NewTcp.Tcp4, &TcpIo.RxToken.Tcp4Token);
    while (!TcpIo.IsRxDone) {
      TcpIo.NewTcp.Tcp4->Poll (TcpIo.NewTcp.Tcp4);
    }

    Results[6] = Rx->FragmentTable[0].FragmentLength;

    //
    // Answer with two fragments that stay ours.
    //
    Frag[0].Len  = sizeof (Head);
    Frag[0].Bulk = Head;
    Frag[1].Len  = Results[6];
    Frag[1].Bulk = Buffer;
    Arg          = 0;
    mFreeCalls   = 0;
    Nbuf         = NetbufFromExt (Frag, 2, 0, 0, CountFree, &Arg);
    Results[7]   = (UINT32)TcpIoTransmit (&TcpIo, Nbuf);
    NetbufFree (Nbuf);
    Results[8] = (UINT32)mFreeCalls;

    //
    // Graceful close of the connection.
    //
    TcpIo.IsCloseDone                        = FALSE;
    TcpIo.CloseToken.Tcp4Token.AbortOnClose = FALSE;
    Results[9]                               = (UINT32)TcpIo.NewTcp.Tcp4->Close (TcpIo.NewTcp.Tcp4, &TcpIo.CloseToken.Tcp4Token);
    while (!TcpIo.IsCloseDone) {
      TcpIo.NewTcp.Tcp4->Poll (TcpIo.NewTcp.Tcp4);
    }

    TcpIo.NewTcp.Tcp4->Configure (TcpIo.NewTcp.Tcp4, NULL);
    gBS->CloseProtocol (TcpIo.ListenToken.Tcp4Token.NewChildHandle, &gEfiTcp4ProtocolGuid, ImageHandle, TcpIo.Controller);
  }

  //
  // An empty packet is refused.
  //
  Frag[0].Len  = 0;
  Frag[0].Bulk = NULL;
  Nbuf         = NetbufFromExt (Frag, 1, 0, 0, NoFree, NULL);
  Results[10]  = (UINT32)TcpIoTransmit (&TcpIo, Nbuf);
  NetbufFree (Nbuf);

  TcpIoReset (&TcpIo);
  Results[11] = (UINT32)TcpIo.CloseToken.Tcp4Token.CompletionToken.Status;
  TcpIoDestroySocket (&TcpIo);
  return Publish (u"Serve", Results, sizeof (Results));
}

/**
  @retval EFI_SUCCESS  The chosen run published its results.
  @return              The variable "Mode" is missing.
**/
EFI_STATUS
EFIAPI
NetProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  UINT8       Mode;
  UINTN       Size;

  Size   = sizeof (Mode);
  Status = gRT->GetVariable ((CHAR16 *)u"Mode", &mNetProbeGuid, NULL, &Size, &Mode);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  switch (Mode) {
    case 1:
      return ProbeMedia ();
    case 2:
      return ProbeNetbuf ();
    case 3:
      return ProbeServe (ImageHandle);
    default:
      return EFI_INVALID_PARAMETER;
  }
}
