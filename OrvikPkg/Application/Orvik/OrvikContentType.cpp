/** @file
  Content types of served files: a table from file-name suffix to media
  type, sorted once at start-up and searched by binary search.
**/
#include "Orvik.h"

#include <Library/DebugLib.h>

#define ORVIK_DEFAULT_CONTENT_TYPE  "application/octet-stream"

///
/// One suffix and its media type.
///
typedef struct {
  CONST CHAR8  *Suffix;
  CONST CHAR8  *Type;
} ORVIK_CONTENT_TYPE;

///
/// Suffix table (suffixes are case-sensitive). Grouped by media type here;
/// OrvikContentTypeSort orders it by suffix before the first lookup.
///
ORVIK_CONTENT_TYPE  gOrvikContentTypeTable[] = {
  { "001", "application/x-001" },
  { "301", "application/x-301" },
  { "906", "application/x-906" },
  { "a11", "application/x-a11" },
  { "anv", "application/x-anv" },
  { "bmp", "application/x-bmp" },
  { "bot", "application/x-bot" },
  { "c4t", "application/x-c4t" },
  { "c90", "application/x-c90" },
  { "cdr", "application/x-cdr" },
  { "cel", "application/x-cel" },
  { "cgm", "application/x-cgm" },
  { "cit", "application/x-cit" },
  { "cmp", "application/x-cmp" },
  { "cmx", "application/x-cmx" },
  { "cot", "application/x-cot" },
  { "csi", "application/x-csi" },
  { "cut", "application/x-cut" },
  { "dbf", "application/x-dbf" },
  { "dbm", "application/x-dbm" },
  { "dbx", "application/x-dbx" },
  { "dcx", "application/x-dcx" },
  { "dgn", "application/x-dgn" },
  { "dib", "application/x-dib" },
  { "drw", "application/x-drw" },
  { "dwg", "application/x-dwg" },
  { "dxb", "application/x-dxb" },
  { "dxf", "application/x-dxf" },
  { "emf", "application/x-emf" },
  { "epi", "application/x-epi" },
  { "frm", "application/x-frm" },
  { "g4", "application/x-g4" },
  { "gbr", "application/x-gbr" },
  { "gl2", "application/x-gl2" },
  { "gp4", "application/x-gp4" },
  { "hgl", "application/x-hgl" },
  { "hmr", "application/x-hmr" },
  { "hpl", "application/x-hpl" },
  { "hrf", "application/x-hrf" },
  { "icb", "application/x-icb" },
  { "iff", "application/x-iff" },
  { "igs", "application/x-igs" },
  { "img", "application/x-img" },
  { "jpe", "application/x-jpe" },
  { "latex", "application/x-latex" },
  { "lbm", "application/x-lbm" },
  { "ltr", "application/x-ltr" },
  { "mac", "application/x-mac" },
  { "mdb", "application/x-mdb" },
  { "mi", "application/x-mi" },
  { "mil", "application/x-mil" },
  { "nrf", "application/x-nrf" },
  { "out", "application/x-out" },
  { "pc5", "application/x-pc5" },
  { "pci", "application/x-pci" },
  { "pcl", "application/x-pcl" },
  { "pcx", "application/x-pcx" },
  { "pgl", "application/x-pgl" },
  { "pic", "application/x-pic" },
  { "plt", "application/x-plt" },
  { "png", "application/x-png" },
  { "ppm", "application/x-ppm" },
  { "pr", "application/x-pr" },
  { "prn", "application/x-prn" },
  { "prt", "application/x-prt" },
  { "ptn", "application/x-ptn" },
  { "ras", "application/x-ras" },
  { "red", "application/x-red" },
  { "rgb", "application/x-rgb" },
  { "rlc", "application/x-rlc" },
  { "rle", "application/x-rle" },
  { "rtf", "application/x-rtf" },
  { "sam", "application/x-sam" },
  { "sat", "application/x-sat" },
  { "sdw", "application/x-sdw" },
  { "slb", "application/x-slb" },
  { "sld", "application/x-sld" },
  { "smk", "application/x-smk" },
  { "sty", "application/x-sty" },
  { "tdf", "application/x-tdf" },
  { "tg4", "application/x-tg4" },
  { "tga", "application/x-tga" },
  { "vda", "application/x-vda" },
  { "vst", "application/x-vst" },
  { "wb1", "application/x-wb1" },
  { "wb2", "application/x-wb2" },
  { "wb3", "application/x-wb3" },
  { "wk3", "application/x-wk3" },
  { "wk4", "application/x-wk4" },
  { "wkq", "application/x-wkq" },
  { "wks", "application/x-wks" },
  { "wmf", "application/x-wmf" },
  { "wp6", "application/x-wp6" },
  { "wpd", "application/x-wpd" },
  { "wpg", "application/x-wpg" },
  { "wq1", "application/x-wq1" },
  { "wr1", "application/x-wr1" },
  { "wri", "application/x-wri" },
  { "wrk", "application/x-wrk" },
  { "ws", "application/x-ws" },
  { "x_b", "application/x-x_b" },
  { "x_t", "application/x-x_t" },
  { "xlw", "application/x-xlw" },
  { "xwd", "application/x-xwd" },
  { "dwf", "Model/vnd.dwf" },
  { "fif", "application/fractals" },
  { "spl", "application/futuresplash" },
  { "hta", "application/hta" },
  { "hqx", "application/mac-binhex40" },
  { "doc", "application/msword" },
  { "dot", "application/msword" },
  { "wiz", "application/msword" },
  { "pdf", "application/pdf" },
  { "prf", "application/pics-rules" },
  { "p10", "application/pkcs10" },
  { "p7c", "application/pkcs7-mime" },
  { "p7m", "application/pkcs7-mime" },
  { "p7s", "application/pkcs7-signature" },
  { "crl", "application/pkix-crl" },
  { "ai", "application/postscript" },
  { "eps", "application/postscript" },
  { "ps", "application/postscript" },
  { "rat", "application/rat-file" },
  { "sdp", "application/sdp" },
  { "smi", "application/smil" },
  { "smil", "application/smil" },
  { "ssm", "application/streamingmedia" },
  { "edn", "application/vnd.adobe.edn" },
  { "pdx", "application/vnd.adobe.pdx" },
  { "rmf", "application/vnd.adobe.rmf" },
  { "awf", "application/vnd.adobe.workflow" },
  { "xdp", "application/vnd.adobe.xdp" },
  { "xfd", "application/vnd.adobe.xfd" },
  { "xfdf", "application/vnd.adobe.xfdf" },
  { "apk", "application/vnd.android.package-archive" },
  { "fdf", "application/vnd.fdf" },
  { "ipa", "application/vnd.iphone" },
  { "xls", "application/vnd.ms-excel" },
  { "sst", "application/vnd.ms-pki.certstore" },
  { "pko", "application/vnd.ms-pki.pko" },
  { "cat", "application/vnd.ms-pki.seccat" },
  { "stl", "application/vnd.ms-pki.stl" },
  { "pot", "application/vnd.ms-powerpoint" },
  { "ppa", "application/vnd.ms-powerpoint" },
  { "pps", "application/vnd.ms-powerpoint" },
  { "ppt", "application/vnd.ms-powerpoint" },
  { "pwz", "application/vnd.ms-powerpoint" },
  { "mpd", "application/vnd.ms-project" },
  { "mpp", "application/vnd.ms-project" },
  { "mpt", "application/vnd.ms-project" },
  { "mpw", "application/vnd.ms-project" },
  { "mpx", "application/vnd.ms-project" },
  { "wpl", "application/vnd.ms-wpl" },
  { "rm", "application/vnd.rn-realmedia" },
  { "rms", "application/vnd.rn-realmedia-secure" },
  { "rmvb", "application/vnd.rn-realmedia-vbr" },
  { "rnx", "application/vnd.rn-realplayer" },
  { "rjs", "application/vnd.rn-realsystem-rjs" },
  { "rjt", "application/vnd.rn-realsystem-rjt" },
  { "rmj", "application/vnd.rn-realsystem-rmj" },
  { "rmx", "application/vnd.rn-realsystem-rmx" },
  { "rec", "application/vnd.rn-recording" },
  { "rmp", "application/vnd.rn-rn_music_package" },
  { "rsml", "application/vnd.rn-rsml" },
  { "sis", "application/vnd.symbian.install" },
  { "sisx", "application/vnd.symbian.install" },
  { "vdx", "application/vnd.visio" },
  { "vsd", "application/vnd.visio" },
  { "vss", "application/vnd.visio" },
  { "vsw", "application/vnd.visio" },
  { "vsx", "application/vnd.visio" },
  { "vtx", "application/vnd.visio" },
  { "torrent", "application/x-bittorrent" },
  { "cal", "application/x-cals" },
  { "etd", "application/x-ebx" },
  { "cg4", "application/x-g4" },
  { "ig4", "application/x-g4" },
  { "hpg", "application/x-hpgl" },
  { "uin", "application/x-icq" },
  { "ins", "application/x-internet-signup" },
  { "isp", "application/x-internet-signup" },
  { "iii", "application/x-iphone" },
  { "js", "application/x-javascript" },
  { "ls", "application/x-javascript" },
  { "mocha", "application/x-javascript" },
  { "lar", "application/x-laplayer-reg" },
  { "mxp", "application/x-mmxp" },
  { "wmd", "application/x-ms-wmd" },
  { "wmz", "application/x-ms-wmz" },
  { "dll", "application/x-msdownload" },
  { "exe", "application/x-msdownload" },
  { "cdf", "application/x-netcdf" },
  { "pl", "application/x-perl" },
  { "p12", "application/x-pkcs12" },
  { "pfx", "application/x-pkcs12" },
  { "p7b", "application/x-pkcs7-certificates" },
  { "spc", "application/x-pkcs7-certificates" },
  { "p7r", "application/x-pkcs7-certreqresp" },
  { "mfp", "application/x-shockwave-flash" },
  { "swf", "application/x-shockwave-flash" },
  { "xap", "application/x-silverlight-app" },
  { "sit", "application/x-stuffit" },
  { "man", "application/x-troff-man" },
  { "vpg", "application/x-vpeg005" },
  { "ws2", "application/x-ws" },
  { "cer", "application/x-x509-ca-cert" },
  { "crt", "application/x-x509-ca-cert" },
  { "der", "application/x-x509-ca-cert" },
  { "aif", "audio/aiff" },
  { "aifc", "audio/aiff" },
  { "aiff", "audio/aiff" },
  { "au", "audio/basic" },
  { "snd", "audio/basic" },
  { "mid", "audio/mid" },
  { "midi", "audio/mid" },
  { "rmi", "audio/mid" },
  { "mp1", "audio/mp1" },
  { "mp2", "audio/mp2" },
  { "mp3", "audio/mp3" },
  { "m3u", "audio/mpegurl" },
  { "mpga", "audio/rn-mpeg" },
  { "pls", "audio/scpls" },
  { "xpl", "audio/scpls" },
  { "ra", "audio/vnd.rn-realaudio" },
  { "wav", "audio/wav" },
  { "lmsff", "audio/x-la-lms" },
  { "la1", "audio/x-liquid-file" },
  { "lavs", "audio/x-liquid-secure" },
  { "acp", "audio/x-mei-aac" },
  { "wax", "audio/x-ms-wax" },
  { "wma", "audio/x-ms-wma" },
  { "mnd", "audio/x-musicnet-download" },
  { "mns", "audio/x-musicnet-stream" },
  { "ram", "audio/x-pn-realaudio" },
  { "rmm", "audio/x-pn-realaudio" },
  { "rpm", "audio/x-pn-realaudio-plugin" },
  { "907", "drawing/907" },
  { "slk", "drawing/x-slk" },
  { "top", "drawing/x-top" },
  { "fax", "image/fax" },
  { "gif", "image/gif" },
  { "jfif", "image/jpeg" },
  { "jpeg", "image/jpeg" },
  { "jpg", "image/jpeg" },
  { "net", "image/pnetvue" },
  { "tif", "image/tiff" },
  { "tiff", "image/tiff" },
  { "rp", "image/vnd.rn-realpix" },
  { "wbmp", "image/vnd.wap.wbmp" },
  { "ico", "image/x-icon" },
  { "class", "java/*" },
  { "java", "java/*" },
  { "eml", "message/rfc822" },
  { "mht", "message/rfc822" },
  { "mhtml", "message/rfc822" },
  { "nws", "message/rfc822" },
  { "asa", "text/asa" },
  { "asp", "text/asp" },
  { "css", "text/css" },
  { "323", "text/h323" },
  { "htm", "text/html" },
  { "html", "text/html" },
  { "htx", "text/html" },
  { "jsp", "text/html" },
  { "plg", "text/html" },
  { "stm", "text/html" },
  { "xhtml", "text/html" },
  { "uls", "text/iuls" },
  { "sol", "text/plain" },
  { "sor", "text/plain" },
  { "txt", "text/plain" },
  { "wsc", "text/scriptlet" },
  { "rt", "text/vnd.rn-realtext" },
  { "r3t", "text/vnd.rn-realtext3d" },
  { "wml", "text/vnd.wap.wml" },
  { "htt", "text/webviewhtml" },
  { "htc", "text/x-component" },
  { "odc", "text/x-ms-odc" },
  { "vcf", "text/x-vcard" },
  { "biz", "text/xml" },
  { "cml", "text/xml" },
  { "dcd", "text/xml" },
  { "dtd", "text/xml" },
  { "ent", "text/xml" },
  { "fo", "text/xml" },
  { "math", "text/xml" },
  { "mml", "text/xml" },
  { "mtx", "text/xml" },
  { "rdf", "text/xml" },
  { "spp", "text/xml" },
  { "svg", "text/xml" },
  { "tld", "text/xml" },
  { "tsd", "text/xml" },
  { "vml", "text/xml" },
  { "vxml", "text/xml" },
  { "wsdl", "text/xml" },
  { "xdr", "text/xml" },
  { "xml", "text/xml" },
  { "xq", "text/xml" },
  { "xql", "text/xml" },
  { "xquery", "text/xml" },
  { "xsd", "text/xml" },
  { "xsl", "text/xml" },
  { "xslt", "text/xml" },
  { "avi", "video/avi" },
  { "mp2v", "video/mpeg" },
  { "mpv2", "video/mpeg" },
  { "m4e", "video/mpeg4" },
  { "mp4", "video/mpeg4" },
  { "mpeg", "video/mpg" },
  { "mpg", "video/mpg" },
  { "mpv", "video/mpg" },
  { "rv", "video/vnd.rn-realvideo" },
  { "IVF", "video/x-ivf" },
  { "m1v", "video/x-mpeg" },
  { "m2v", "video/x-mpeg" },
  { "mpe", "video/x-mpeg" },
  { "mps", "video/x-mpeg" },
  { "mpa", "video/x-mpg" },
  { "asf", "video/x-ms-asf" },
  { "asx", "video/x-ms-asf" },
  { "wm", "video/x-ms-wm" },
  { "wmv", "video/x-ms-wmv" },
  { "wmx", "video/x-ms-wmx" },
  { "wvx", "video/x-ms-wvx" },
  { "movie", "video/x-sgi-movie" },
};

UINTN  gOrvikContentTypeCount = ARRAY_SIZE (gOrvikContentTypeTable);

/**
  Sorts the table by suffix (byte-wise, ascending) with an exchange sort:
  rows i and j > i are swapped whenever row i compares greater.
**/
VOID
OrvikContentTypeSort (
  VOID
  )
{
  UINTN               Index;
  UINTN               Other;
  ORVIK_CONTENT_TYPE  Swap;

  for (Index = 0; Index < gOrvikContentTypeCount; Index++) {
    for (Other = Index + 1; Other < gOrvikContentTypeCount; Other++) {
      if (AsciiStrCmp (gOrvikContentTypeTable[Index].Suffix, gOrvikContentTypeTable[Other].Suffix) > 0) {
        Swap                          = gOrvikContentTypeTable[Index];
        gOrvikContentTypeTable[Index] = gOrvikContentTypeTable[Other];
        gOrvikContentTypeTable[Other] = Swap;
      }
    }
  }
}

/**
  Media type of a file-name suffix.

  @param[in] pPostfix  Suffix without the dot (case-sensitive).

  @return The table's media type, or "application/octet-stream" when the
          suffix is not in the table (or is NULL).
**/
CONST CHAR8 *
OrvikGetContentType (
  IN CONST CHAR8  *pPostfix
  )
{
  INTN  Low;
  INTN  High;
  INTN  Middle;
  INTN  Order;

  ASSERT (pPostfix != NULL);
  if (pPostfix == NULL) {
    return ORVIK_DEFAULT_CONTENT_TYPE;
  }

  Low  = 0;
  High = (INTN)gOrvikContentTypeCount - 1;
  while (Low <= High) {
    Middle = (Low + High) / 2;
    Order  = AsciiStrCmp (gOrvikContentTypeTable[Middle].Suffix, pPostfix);
    if (Order == 0) {
      return gOrvikContentTypeTable[Middle].Type;
    }

    if (Order < 0) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
    }
  }

  return ORVIK_DEFAULT_CONTENT_TYPE;
}
