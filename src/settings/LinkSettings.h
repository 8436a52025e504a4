#pragma once

class IniSnapshot;

// The optional section [Links]: how the shared upstream link and the devices end together. Both
// off, as by default the link is kept when devices come and go and devices are kept when the
// link goes. Read at each start of the service; the program never writes the section.
struct LinkSettings {
    // EndDevicesWithLink=1: every device connection ends when the link ends, so that clients
    // are told and connect again.
    bool endDevicesWithLink = false;
    // EndLinkWithDevice=1: the link ends when the device that gets the server's replies ends,
    // so that the next device starts on a link of its own.
    bool endLinkWithDevice = false;
};

LinkSettings ReadLinkSettings(const IniSnapshot& ini);
