// One transfer: opens the firmware file, sends the opening frame once, then
// answers the receiver for as long as the host's m_bLoading stays set.
//
// The host is the main dialog. It offers:
//   std::atomic<int32_t> m_bLoading, m_nWatchdog;  (shared)
//   std::atomic<int64_t> m_nFileSize;  (shared) the size as the file system
//                                      gave it when the file was chosen
//   int32_t m_bAutoMode;
//   Link* m_pLink;   m_QueueRead, SendFrame(const LoaderFrame&),
//                    WaitForInput() (no time-out; bytes stored, the line
//                    closed or the load ended wake it)
//   bool OpenFirmware(CFirmwareFile&);  opens the chosen file for the
//                                       transfer, as the host sees fit
//   void BlockServed(int32_t offset, int32_t n);  a block went out
//   void SetMessage(const char*);     m_strMessage = text
//   void ShowStatus(int duration);    -1 until replaced, 3 for a short while
//   void SetProgress(int percent);
//   void FinishLoad(LoadOutcome);     ends the transfer (completed, or why
//                                     not), clears m_bLoading
//   void EndProgram();                ends the process, its status telling
//                                     how the transfer ended
// The string and screen operations run on the user-interface thread and
// return once done, so no string is touched by two threads at once.
#pragma once

#include "FirmwareFile.h"
#include "FrameReader.h"
#include "LoadOutcome.h"
#include "LoaderFrame.h"
#include "Texts.h"

#include <atomic>
#include <cstdint>
#include <string>

// Payload byte i of a received frame, or 0 where the frame carried none:
// a short block request must not read what an earlier frame left behind.
inline std::uint8_t ReceivedPayloadByte(const LoaderFrame& frame, int i) {
    return i < frame.Length() ? frame.Payload()[i] : 0;
}

// Share of the file that lies before the block at offset. An empty file can
// only be asked for 0 bytes at offset 0; nothing lies before it.
inline int BlockProgress(std::int32_t offset, std::int64_t fileSize) {
    return fileSize > 0 ? static_cast<int>(std::int64_t{offset} * 100 / fileSize) : 0;
}

template <class Host>
void ServeBlockRequest(Host& dlg, CFirmwareFile& file, const LoaderFrame& in, LoaderFrame& out) {
    const std::int32_t n = ReceivedPayloadByte(in, 0);
    const std::int32_t offset = ReceivedPayloadByte(in, 1) * 65536 +
                                ReceivedPayloadByte(in, 2) * 256 + ReceivedPayloadByte(in, 3);
    // 64-bit: a file of 4 GiB and more is as large as the file system says.
    const std::int64_t fileSize = dlg.m_nFileSize.load(std::memory_order_acquire);
    if (std::int64_t{offset} + n > fileSize) {
        dlg.SetMessage(TextOf(TextId::FileSizeOver));
        dlg.FinishLoad(LoadOutcome::PastEnd);
        return;
    }
    out.Tag() = in.Tag();
    out.Command() = CMD_BLOCK_DATA;
    out.Length() = static_cast<std::uint8_t>(n);
    if (!file.Seek(offset) || file.Read(out.Payload(), n) != n) {
        dlg.SetMessage(TextOf(TextId::ReadingFailed));
        dlg.FinishLoad(LoadOutcome::ReadFailed);
        return;
    }
    dlg.m_pLink->SendFrame(out);
    dlg.BlockServed(offset, n);
    dlg.SetProgress(BlockProgress(offset, fileSize));
}

template <class Host> void AnswerReceiver(Host& dlg, CFirmwareFile& file) {
    bool started = false;
    // A completion counts only from a receiver that has started in this load:
    // noise passes the 8-bit checksum about once in 256 frames, and a line
    // full of it must not end a load that never began as a success.
    bool acknowledged = false;
    LoaderFrame out;
    LoaderFrame in;
    BuildOpeningFrame(out);
    dlg.m_pLink->SendFrame(out);

    while (dlg.m_bLoading.load(std::memory_order_acquire)) {
        if (ReadFrame(in, dlg) != FRAME_OK) {
            // Nothing whole is queued: sleep until the watcher stores bytes
            // or the line closes, instead of polling the queue.
            if (dlg.m_pLink->m_QueueRead.GetCount() == 0)
                dlg.m_pLink->WaitForInput();
            continue;
        }
        switch (in.Command()) {
        case CMD_START:
            dlg.SetMessage(TextOf(TextId::TransferStarted));
            dlg.ShowStatus(-1);
            dlg.m_nWatchdog.store(0, std::memory_order_release);
            started = true;
            acknowledged = true;
            out.Tag() = in.Tag();
            out.Command() = CMD_START_ACK;
            out.Length() = 0;
            dlg.m_pLink->SendFrame(out);
            break;
        case CMD_BLOCK_REQUEST:
            dlg.SetMessage(TextOf(TextId::TransferStarted));
            dlg.ShowStatus(-1);
            dlg.m_nWatchdog.store(0, std::memory_order_release);
            if (started)
                ServeBlockRequest(dlg, file, in, out);
            break;
        case CMD_COMPLETE:
            if (!acknowledged)
                break;
            dlg.SetProgress(100);
            dlg.FinishLoad(LoadOutcome::Completed);
            break;
        default:
            started = false; // back to waiting for the receiver's CMD_START
            break;
        }
    }
    dlg.ShowStatus(3);
    dlg.SetProgress(0);
}

template <class Host> unsigned LoadThreadProc(Host* dlg) {
    CFirmwareFile file;
    if (dlg->OpenFirmware(file)) {
        AnswerReceiver(*dlg, file);
    } else {
        dlg->SetMessage(TextOf(TextId::FileOpenError));
        dlg->ShowStatus(3);
        dlg->FinishLoad(LoadOutcome::FileUnreadable);
    }
    file.Close();
    dlg->m_nFileSize.store(0, std::memory_order_release);
    if (dlg->m_bAutoMode)
        dlg->EndProgram();
    return 0;
}
