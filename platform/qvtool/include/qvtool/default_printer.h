// The simulated printer that `qvspool install-tools` gives the readback
// tool: the lower tray unit, a 1536 KB RAM disk, A4 in Tray1, Letter in
// Tray2, three macros and eight calibration tables.
#pragma once

namespace qvtool {

inline constexpr const char kDefaultPrinterIni[] =
    "; The printer that qvtool.EXE answers for (see platform/qvtool/README.md).\r\n"
    "[Model]\r\n"
    "Name=KR-7300ZE series\r\n"
    "SerialNo=QZ7300E01234\r\n"
    "[Tool]\r\n"
    "DelayMs=0\r\n"
    "Hang=0\r\n"
    "[INTRAY]\r\n"
    "RX-357QZ=1\r\n"
    "[INTRAYCONFIG]\r\n"
    "Tray1=1,A4,250\r\n"
    "Tray2=2,LETTER,500\r\n"
    "MPTray=3,ANY,100\r\n"
    "[STORAGECONFIG]\r\n"
    "RAMDISK=1,1536\r\n"
    "[XLMACROS]\r\n"
    "IDLIST0=3,10,200\r\n"
    "[MACROCONFIG]\r\n"
    "3=Letterhead\r\n"
    "10=Invoice form\r\n"
    "200=Company logo\r\n"
    "[HBCALIB]\r\n"
    "SFCYANLUT=000A141E28323C46505A64\r\n"
    "SFMAGENTALUT=010B151F29333D47515B65\r\n"
    "SFYELLOWLUT=020C16202A343E48525C66\r\n"
    "SFBLACKLUT=030D17212B353F49535D67\r\n"
    "FCYANLUT=040E18222C36404A545E68\r\n"
    "FMAGENTALUT=050F19232D37414B555F69\r\n"
    "FYELLOWLUT=06101A242E38424C566070\r\n"
    "FBLACKLUT=07111B252F39434D576171\r\n";

}  // namespace qvtool
