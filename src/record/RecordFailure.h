#pragma once

#include "common/Failure.h"

#include <chrono>

// A step of the recorder that the system refused: the message names what was done, the path
// and the system's reason, as the user sees it when the recording stops.
class RecordFailure final : public Failure {
public:
    enum class Step { UseFolder, CreateFile, WriteFile, FileRemoved };

    RecordFailure(Step step, const QString& path, int systemError);
};

// Why a recording stopped whose writer finished nothing for the time given while records
// waited: the folder's disk does not answer.
QString WriterHangMessage(const QString& folder, std::chrono::seconds silence);
