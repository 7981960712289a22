// Content types: the table holds exactly the documented 326 suffixes with
// their media types, is ordered by the start-up sort, and the lookup is a
// case-sensitive binary search with application/octet-stream as default.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "OrvikLibsFakes.h"

// The table of OrvikContentType.cpp.
struct ORVIK_CONTENT_TYPE {
  CONST CHAR8 *Suffix;
  CONST CHAR8 *Type;
};
extern ORVIK_CONTENT_TYPE gOrvikContentTypeTable[];
extern UINTN gOrvikContentTypeCount;

namespace {

// Suffixes whose type is "application/x-" followed by the suffix.
const std::vector<std::string> kSelfNamed = {
    "001", "301", "906", "a11", "anv", "bmp", "bot", "c4t", "c90", "cdr", "cel", "cgm", "cit", "cmp", "cmx",
    "cot", "csi", "cut", "dbf", "dbm", "dbx", "dcx", "dgn", "dib", "drw", "dwg", "dxb", "dxf", "emf", "epi",
    "frm", "g4", "gbr", "gl2", "gp4", "hgl", "hmr", "hpl", "hrf", "icb", "iff", "igs", "img", "jpe", "latex",
    "lbm", "ltr", "mac", "mdb", "mi", "mil", "nrf", "out", "pc5", "pci", "pcl", "pcx", "pgl", "pic", "plt",
    "png", "ppm", "pr", "prn", "prt", "ptn", "ras", "red", "rgb", "rlc", "rle", "rtf", "sam", "sat", "sdw",
    "slb", "sld", "smk", "sty", "tdf", "tg4", "tga", "vda", "vst", "wb1", "wb2", "wb3", "wk3", "wk4", "wkq",
    "wks", "wmf", "wp6", "wpd", "wpg", "wq1", "wr1", "wri", "wrk", "ws", "x_b", "x_t", "xlw", "xwd",
};

// Every other suffix, by media type.
const std::vector<std::pair<std::string, std::vector<std::string>>> kByType = {
    {"application/x-g4", {"cg4", "ig4"}},
    {"application/x-ws", {"ws2"}},
    {"Model/vnd.dwf", {"dwf"}},
    {"application/fractals", {"fif"}},
    {"application/futuresplash", {"spl"}},
    {"application/hta", {"hta"}},
    {"application/mac-binhex40", {"hqx"}},
    {"application/msword", {"doc", "dot", "wiz"}},
    {"application/pdf", {"pdf"}},
    {"application/pics-rules", {"prf"}},
    {"application/pkcs10", {"p10"}},
    {"application/pkcs7-mime", {"p7c", "p7m"}},
    {"application/pkcs7-signature", {"p7s"}},
    {"application/pkix-crl", {"crl"}},
    {"application/postscript", {"ai", "eps", "ps"}},
    {"application/rat-file", {"rat"}},
    {"application/sdp", {"sdp"}},
    {"application/smil", {"smi", "smil"}},
    {"application/streamingmedia", {"ssm"}},
    {"application/vnd.adobe.edn", {"edn"}},
    {"application/vnd.adobe.pdx", {"pdx"}},
    {"application/vnd.adobe.rmf", {"rmf"}},
    {"application/vnd.adobe.workflow", {"awf"}},
    {"application/vnd.adobe.xdp", {"xdp"}},
    {"application/vnd.adobe.xfd", {"xfd"}},
    {"application/vnd.adobe.xfdf", {"xfdf"}},
    {"application/vnd.android.package-archive", {"apk"}},
    {"application/vnd.fdf", {"fdf"}},
    {"application/vnd.iphone", {"ipa"}},
    {"application/vnd.ms-excel", {"xls"}},
    {"application/vnd.ms-pki.certstore", {"sst"}},
    {"application/vnd.ms-pki.pko", {"pko"}},
    {"application/vnd.ms-pki.seccat", {"cat"}},
    {"application/vnd.ms-pki.stl", {"stl"}},
    {"application/vnd.ms-powerpoint", {"pot", "ppa", "pps", "ppt", "pwz"}},
    {"application/vnd.ms-project", {"mpd", "mpp", "mpt", "mpw", "mpx"}},
    {"application/vnd.ms-wpl", {"wpl"}},
    {"application/vnd.rn-realmedia", {"rm"}},
    {"application/vnd.rn-realmedia-secure", {"rms"}},
    {"application/vnd.rn-realmedia-vbr", {"rmvb"}},
    {"application/vnd.rn-realplayer", {"rnx"}},
    {"application/vnd.rn-realsystem-rjs", {"rjs"}},
    {"application/vnd.rn-realsystem-rjt", {"rjt"}},
    {"application/vnd.rn-realsystem-rmj", {"rmj"}},
    {"application/vnd.rn-realsystem-rmx", {"rmx"}},
    {"application/vnd.rn-recording", {"rec"}},
    {"application/vnd.rn-rn_music_package", {"rmp"}},
    {"application/vnd.rn-rsml", {"rsml"}},
    {"application/vnd.symbian.install", {"sis", "sisx"}},
    {"application/vnd.visio", {"vdx", "vsd", "vss", "vsw", "vsx", "vtx"}},
    {"application/x-bittorrent", {"torrent"}},
    {"application/x-cals", {"cal"}},
    {"application/x-ebx", {"etd"}},
    {"application/x-hpgl", {"hpg"}},
    {"application/x-icq", {"uin"}},
    {"application/x-internet-signup", {"ins", "isp"}},
    {"application/x-iphone", {"iii"}},
    {"application/x-javascript", {"js", "ls", "mocha"}},
    {"application/x-laplayer-reg", {"lar"}},
    {"application/x-mmxp", {"mxp"}},
    {"application/x-ms-wmd", {"wmd"}},
    {"application/x-ms-wmz", {"wmz"}},
    {"application/x-msdownload", {"dll", "exe"}},
    {"application/x-netcdf", {"cdf"}},
    {"application/x-perl", {"pl"}},
    {"application/x-pkcs12", {"p12", "pfx"}},
    {"application/x-pkcs7-certificates", {"p7b", "spc"}},
    {"application/x-pkcs7-certreqresp", {"p7r"}},
    {"application/x-shockwave-flash", {"mfp", "swf"}},
    {"application/x-silverlight-app", {"xap"}},
    {"application/x-stuffit", {"sit"}},
    {"application/x-troff-man", {"man"}},
    {"application/x-vpeg005", {"vpg"}},
    {"application/x-x509-ca-cert", {"cer", "crt", "der"}},
    {"audio/aiff", {"aif", "aifc", "aiff"}},
    {"audio/basic", {"au", "snd"}},
    {"audio/mid", {"mid", "midi", "rmi"}},
    {"audio/mp1", {"mp1"}},
    {"audio/mp2", {"mp2"}},
    {"audio/mp3", {"mp3"}},
    {"audio/mpegurl", {"m3u"}},
    {"audio/rn-mpeg", {"mpga"}},
    {"audio/scpls", {"pls", "xpl"}},
    {"audio/vnd.rn-realaudio", {"ra"}},
    {"audio/wav", {"wav"}},
    {"audio/x-la-lms", {"lmsff"}},
    {"audio/x-liquid-file", {"la1"}},
    {"audio/x-liquid-secure", {"lavs"}},
    {"audio/x-mei-aac", {"acp"}},
    {"audio/x-ms-wax", {"wax"}},
    {"audio/x-ms-wma", {"wma"}},
    {"audio/x-musicnet-download", {"mnd"}},
    {"audio/x-musicnet-stream", {"mns"}},
    {"audio/x-pn-realaudio", {"ram", "rmm"}},
    {"audio/x-pn-realaudio-plugin", {"rpm"}},
    {"drawing/907", {"907"}},
    {"drawing/x-slk", {"slk"}},
    {"drawing/x-top", {"top"}},
    {"image/fax", {"fax"}},
    {"image/gif", {"gif"}},
    {"image/jpeg", {"jfif", "jpeg", "jpg"}},
    {"image/pnetvue", {"net"}},
    {"image/tiff", {"tif", "tiff"}},
    {"image/vnd.rn-realpix", {"rp"}},
    {"image/vnd.wap.wbmp", {"wbmp"}},
    {"image/x-icon", {"ico"}},
    {"java/*", {"class", "java"}},
    {"message/rfc822", {"eml", "mht", "mhtml", "nws"}},
    {"text/asa", {"asa"}},
    {"text/asp", {"asp"}},
    {"text/css", {"css"}},
    {"text/h323", {"323"}},
    {"text/html", {"htm", "html", "htx", "jsp", "plg", "stm", "xhtml"}},
    {"text/iuls", {"uls"}},
    {"text/plain", {"sol", "sor", "txt"}},
    {"text/scriptlet", {"wsc"}},
    {"text/vnd.rn-realtext", {"rt"}},
    {"text/vnd.rn-realtext3d", {"r3t"}},
    {"text/vnd.wap.wml", {"wml"}},
    {"text/webviewhtml", {"htt"}},
    {"text/x-component", {"htc"}},
    {"text/x-ms-odc", {"odc"}},
    {"text/x-vcard", {"vcf"}},
    {"text/xml", {"biz", "cml", "dcd", "dtd", "ent", "fo", "math", "mml", "mtx", "rdf", "spp", "svg", "tld", "tsd", "vml", "vxml", "wsdl", "xdr", "xml", "xq", "xql", "xquery", "xsd", "xsl", "xslt"}},
    {"video/avi", {"avi"}},
    {"video/mpeg", {"mp2v", "mpv2"}},
    {"video/mpeg4", {"m4e", "mp4"}},
    {"video/mpg", {"mpeg", "mpg", "mpv"}},
    {"video/vnd.rn-realvideo", {"rv"}},
    {"video/x-ivf", {"IVF"}},
    {"video/x-mpeg", {"m1v", "m2v", "mpe", "mps"}},
    {"video/x-mpg", {"mpa"}},
    {"video/x-ms-asf", {"asf", "asx"}},
    {"video/x-ms-wm", {"wm"}},
    {"video/x-ms-wmv", {"wmv"}},
    {"video/x-ms-wmx", {"wmx"}},
    {"video/x-ms-wvx", {"wvx"}},
    {"video/x-sgi-movie", {"movie"}},
};

std::map<std::string, std::string> Reference() {
  std::map<std::string, std::string> rows;
  for (auto &s : kSelfNamed) EXPECT_TRUE(rows.emplace(s, "application/x-" + s).second) << s;
  for (auto &[type, suffixes] : kByType)
    for (auto &s : suffixes) EXPECT_TRUE(rows.emplace(s, type).second) << s;
  return rows;
}

class ContentTypeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { OrvikContentTypeSort(); }
};

TEST_F(ContentTypeTest, TableHoldsExactlyTheDocumentedRows) {
  EXPECT_EQ(kSelfNamed.size(), 104u);
  auto reference = Reference();
  ASSERT_EQ(reference.size(), 326u);
  ASSERT_EQ(gOrvikContentTypeCount, 326u);
  std::map<std::string, std::string> table;
  for (UINTN i = 0; i < gOrvikContentTypeCount; ++i) {
    std::string suffix = gOrvikContentTypeTable[i].Suffix;
    EXPECT_LE(suffix.size(), 7u) << suffix;
    EXPECT_TRUE(table.emplace(suffix, gOrvikContentTypeTable[i].Type).second) << "duplicate " << suffix;
  }
  EXPECT_EQ(table, reference);
}

TEST_F(ContentTypeTest, SortedByteWiseAfterTheStartUpSort) {
  for (UINTN i = 1; i < gOrvikContentTypeCount; ++i)
    EXPECT_LT(std::strcmp(gOrvikContentTypeTable[i - 1].Suffix, gOrvikContentTypeTable[i].Suffix), 0) << i;
  // Byte-wise: "IVF" follows the digit suffixes and precedes the lower-case ones.
  EXPECT_STREQ(gOrvikContentTypeTable[5].Suffix, "IVF");
  EXPECT_STREQ(gOrvikContentTypeTable[0].Suffix, "001");
  EXPECT_STREQ(gOrvikContentTypeTable[gOrvikContentTypeCount - 1].Suffix, "xwd");
  // Sorting again changes nothing.
  std::vector<std::string> before;
  for (UINTN i = 0; i < gOrvikContentTypeCount; ++i) before.push_back(gOrvikContentTypeTable[i].Suffix);
  OrvikContentTypeSort();
  for (UINTN i = 0; i < gOrvikContentTypeCount; ++i) EXPECT_EQ(before[i], gOrvikContentTypeTable[i].Suffix);
}

TEST_F(ContentTypeTest, EveryRowIsFoundByTheLookup) {
  for (auto &[suffix, type] : Reference()) EXPECT_STREQ(OrvikGetContentType(suffix.c_str()), type.c_str()) << suffix;
}

TEST_F(ContentTypeTest, ListedCases) {
  const std::pair<const char *, const char *> cases[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "application/x-javascript"},
      {"css", "text/css"},
      {"png", "application/x-png"},
      {"jpg", "image/jpeg"},
      {"bmp", "application/x-bmp"},
      {"txt", "text/plain"},
      {"IVF", "video/x-ivf"},
      {"HTML", "application/octet-stream"},
      {"ivf", "application/octet-stream"},
      {"json", "application/octet-stream"},
      {"gz", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"0", "application/octet-stream"},
      {"zzzzzzz", "application/octet-stream"},
      {"htmlx", "application/octet-stream"},
  };
  for (auto &[suffix, type] : cases) EXPECT_STREQ(OrvikGetContentType(suffix), type) << suffix;
}

TEST_F(ContentTypeTest, NullSuffixIsAsserted) {
  orviktest::ClearRecords();
  EXPECT_STREQ(OrvikGetContentType(nullptr), "application/octet-stream");
  EXPECT_EQ(orviktest::gAsserts.size(), 1u);
}

}  // namespace
